// kr-veltrio-ctl: runs the control panel's commands from a shell, for scripts
// and support staff, and prints exactly what the page would receive.

#include "commands/command_set.hpp"
#include "page_call/invocation.hpp"
#include "secret_line.hpp"
#include "service/send_request.hpp"
#include "terminal_text.hpp"

#include <array>
#include <csignal>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <variant>
#include <vector>

namespace {

namespace protocol = krv::protocol;
namespace service = krv::service;
namespace page_call = krv::page_call;

constexpr std::string_view usage_text =
    R"(uso: kr-veltrio-ctl [--socket PATH] COMANDO [ARGOMENTI]

Esegue un comando del pannello di controllo di KR Veltrio verso il servizio
privilegiato e stampa ciò che il pannello riceverebbe.

Comandi:
  stato               stato della connessione, come oggetto JSON
  connetti            avvia la connessione
  disconnetti         chiude la connessione
  enrolla URL [-]     attiva il dispositivo sul server URL con il codice letto
                      dalla prima riga di stdin (su un terminale viene chiesto
                      senza mostrarlo)
  enrolla URL TOKEN   come sopra, con il codice TOKEN; sconsigliato: la riga di
                      comando è visibile a tutti gli utenti locali (ps)

Opzioni:
  --socket PATH       usa solo il socket PATH (predefinito:
                      /run/user/<uid>/krveltrio.sock, poi /tmp/krveltrio.sock);
                      il servizio deve comunque girare come root
  --help              mostra questo aiuto

Esito: 0 e il risultato JSON su stdout; 1 e il testo dell'errore su stderr;
2 per un uso errato.
)";

// Each command with the names of its positional arguments, in order. A
// secret last argument may be left out or given as "-": it is then read from
// standard input, out of sight of other users.
struct CommandSyntax {
    std::string_view name;
    std::vector<std::string_view> arg_names;
    bool last_is_secret = false;
};

const std::array<CommandSyntax, 4> command_syntax{{
    {"stato", {}},
    {"connetti", {}},
    {"disconnetti", {}},
    {"enrolla", {"url", "token"}, true},
}};

constexpr std::string_view secret_prompt = "Codice di attivazione: ";

struct CommandLine {
    service::ServiceEndpoint endpoint;
    std::string command;
    nlohmann::json args;
    // The argument to read from standard input, if any.
    std::optional<std::string> secret_from_stdin;
};
struct HelpRequested {};
struct UsageError {
    std::string message;
};
using ParsedArgs = std::variant<CommandLine, HelpRequested, UsageError>;

ParsedArgs parse_args(int argc, char** argv) {
    const std::vector<std::string_view> words(argv + 1, argv + argc);
    CommandLine line{service::default_endpoint(), {}, nlohmann::json::object(), {}};

    std::size_t i = 0;
    for (; i < words.size() && words[i].starts_with("--"); ++i) {
        if (words[i] == "--help") {
            return HelpRequested{};
        }
        if (words[i] != "--socket") {
            return UsageError{"opzione sconosciuta: " + std::string(words[i])};
        }
        if (i + 1 == words.size() || words[i + 1].empty()) {
            return UsageError{"manca il percorso dopo --socket"};
        }
        // Only this path; the peer must still be the super-user.
        line.endpoint.socket_paths = {std::string(words[++i])};
    }
    if (i == words.size()) {
        return UsageError{"manca il comando"};
    }

    line.command = words[i++];
    const std::vector<std::string_view> values(words.begin() + static_cast<std::ptrdiff_t>(i),
                                               words.end());
    for (const auto& syntax : command_syntax) {
        if (syntax.name != line.command) {
            continue;
        }
        const std::size_t count = syntax.arg_names.size();
        const bool secret_left_out = syntax.last_is_secret && values.size() + 1 == count;
        if (values.size() != count && !secret_left_out) {
            return UsageError{"numero di argomenti errato per " + line.command};
        }
        for (std::size_t k = 0; k < values.size(); ++k) {
            line.args[std::string(syntax.arg_names[k])] = std::string(values[k]);
        }
        if (secret_left_out || (syntax.last_is_secret && values.back() == "-")) {
            line.secret_from_stdin = std::string(syntax.arg_names.back());
        }
        return line;
    }
    return UsageError{"comando sconosciuto: " + line.command};
}

// The failure value is a JSON string; people read its text.
std::string plain_text(const page_call::JsonText& error) {
    const auto value = nlohmann::json::parse(error.text, nullptr, false);
    return value.is_string() ? value.get<std::string>() : error.text;
}

// Every line goes out as one line with nothing a terminal would act on: the
// texts come from the service, which may send escapes, NUL or bidi controls.
bool print_line(std::FILE* stream, std::string_view raw) {
    const std::string text = krv::tools::terminal_text(raw);
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fputc('\n', stream);
    return std::fflush(stream) == 0 && !std::ferror(stream);
}

int run(CommandLine line) {
    if (line.secret_from_stdin) {
        auto secret = krv::tools::read_secret_line(STDIN_FILENO, secret_prompt, STDERR_FILENO);
        if (!secret) {
            print_line(stderr, "kr-veltrio-ctl: " + secret.error());
            return 1;
        }
        line.args[*line.secret_from_stdin] = std::move(*secret);
    }
    const auto dispatch = krv::commands::make_dispatcher(
        [endpoint = line.endpoint](const protocol::Request& request) {
            return service::send_request(request, endpoint);
        });

    std::optional<page_call::Outcome> outcome;
    page_call::Invocation invocation{
        line.command, std::move(line.args),
        [&outcome](page_call::Outcome result) { outcome = std::move(result); }};
    if (!dispatch(invocation) || !outcome) {
        print_line(stderr, page_call::command_not_found(line.command));
        return 2;
    }
    if (!*outcome) {
        print_line(stderr, plain_text(outcome->error()));
        return 1;
    }
    return print_line(stdout, outcome->value().text) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    // A service that hangs up early must give an error, not end the process.
    std::signal(SIGPIPE, SIG_IGN);

    auto parsed = parse_args(argc, argv);
    if (std::holds_alternative<HelpRequested>(parsed)) {
        std::fwrite(usage_text.data(), 1, usage_text.size(), stdout);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
    if (const auto* error = std::get_if<UsageError>(&parsed)) {
        std::fprintf(stderr, "kr-veltrio-ctl: %s\n\n", error->message.c_str());
        std::fwrite(usage_text.data(), 1, usage_text.size(), stderr);
        return 2;
    }
    return run(std::get<CommandLine>(std::move(parsed)));
}
