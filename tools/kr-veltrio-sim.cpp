// kr-veltrio-sim: a stand-in for the privileged service, for demonstrations
// and tests. Listens on the service's socket, logs every request line on
// standard output and answers like the service would, or with a chosen fault.

#include "base/os_error.hpp"
#include "base/unique_fd.hpp"
#include "service/send_request.hpp"
#include "sim_service.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <poll.h>
#include <set>
#include <string>
#include <string_view>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <variant>
#include <vector>

namespace {

using krv::base::UniqueFd;
using namespace std::chrono_literals;

// Printed whole by main, to stdout for --help and to stderr after any usage error. The options it
// lists should match the ones parse_args accepts.
constexpr std::string_view usage_text =
    R"(uso: kr-veltrio-sim [--socket PATH] [--connect-delay-ms N] [--show-codes] [GUASTO]

Simula il servizio privilegiato di KR Veltrio: ascolta sul socket, scrive su
stdout ogni riga di richiesta ricevuta (con "…" al posto del codice di
attivazione) e risponde come il servizio.

  --socket PATH          socket su cui ascoltare (predefinito:
                         /run/user/<uid>/krveltrio.sock se la cartella esiste,
                         altrimenti /tmp/krveltrio.sock)
  --connect-delay-ms N   attesa fra Connessione e Connesso (predefinito 2000);
                         il segnale SIGUSR1 la chiude subito
  --show-codes           scrive anche i codici di attivazione, per i test
  --help                 mostra questo aiuto

Guasti (al massimo uno, salvo --trickle-ms e --trailer che si combinano):
  --reply LINE           risponde a ogni richiesta con LINE
  --close                chiude la connessione senza rispondere
  --silent               legge la richiesta e non risponde mai
  --invalid-utf8         risponde con una riga che non è UTF-8 valido
  --trickle-ms N         invia la risposta un byte ogni N ms
  --trailer TEXT         invia TEXT dopo il fine riga della risposta
)";

// A request is a few hundred bytes; anything far larger is not one.
constexpr std::size_t max_request_bytes = 64 * 1024;

// The default behaviour: the request is parsed and answered by SimulatedService.
struct Believable {};
// Sent unchanged and unchecked as the reply to every logged request. serve still appends the line
// feed and any trailer.
struct FixedReply {
    std::string line;
};
// serve logs the request, then returns, so the connection closes with nothing sent.
struct CloseWithoutReply {};
// serve logs the request, then keeps reading and discarding until the peer closes or stop_all
// shuts the socket.
struct Silent {};
// serve answers with a fixed reply line built into serve itself.
struct InvalidUtf8 {};
using Behaviour = std::variant<Believable, FixedReply, CloseWithoutReply, Silent, InvalidUtf8>;

// Filled once by parse_args, then only read. run passes it by reference to every connection
// thread, and stop_all waits for those threads before run returns.
struct Options {
    std::string socket_path;
    // Given to SimulatedService as the wait between a Connect and the Connesso state.
    std::chrono::milliseconds connect_delay = 2000ms;
    Behaviour behaviour;
    // Zero sends the reply in one go. Any other value sends it one byte per interval (see
    // send_reply).
    std::chrono::milliseconds trickle = 0ms;
    // Sent after the reply's line feed. Empty adds nothing.
    std::string trailer;
    // Request lines are logged with their activation codes.
    bool show_codes = false;
};

// Returned as soon as --help is reached, so later arguments are not checked. An error in an
// earlier argument is returned instead.
struct HelpRequested {};
struct UsageError {
    std::string message;
};
using ParsedArgs = std::variant<Options, HelpRequested, UsageError>;

// The first of the agent's paths whose folder exists.
std::string default_socket_path() {
    // The loop below keeps the first path whose parent is an existing directory.
    const std::vector<std::string> paths = krv::service::default_endpoint().socket_paths;
    for (const std::string& path : paths) {
        struct stat st {};
        if (stat(std::filesystem::path(path).parent_path().c_str(), &st) == 0 &&
            S_ISDIR(st.st_mode)) {
            return path;
        }
    }
    // No folder exists, so the last path is used. back() requires the endpoint to list at least
    // one path.
    return paths.back();
}

// Accepts only an unsigned decimal number that fills the whole text. "250" gives 250 ms. "", "-5",
// "10ms" or a number beyond unsigned's range give nullopt.
std::optional<std::chrono::milliseconds> parse_millis(std::string_view text) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return std::chrono::milliseconds(value);
}

// Walks the arguments once, left to right. A repeated --socket, --trailer or delay option
// overrides the earlier one, but a second fault option is an error.
ParsedArgs parse_args(int argc, char** argv) {
    Options options;
    bool fault_chosen = false;
    // Records the first fault chosen and refuses any later one. For example, "--close --silent"
    // fails at --silent.
    const auto choose = [&](Behaviour behaviour) {
        if (fault_chosen) {
            return false;
        }
        fault_chosen = true;
        options.behaviour = std::move(behaviour);
        return true;
    };

    const std::vector<std::string_view> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto arg = args[i];
        // The value is always the next argument, taken as is. "--reply --close" therefore replies
        // with the text "--close" and sets no second fault.
        const bool takes_value = arg == "--socket" || arg == "--connect-delay-ms" ||
                                 arg == "--reply" || arg == "--trickle-ms" || arg == "--trailer";
        // Checked before the value is read, so a trailing "--socket" reports the missing value
        // instead of reading past the end.
        if (takes_value && i + 1 == args.size()) {
            return UsageError{"manca il valore di " + std::string(arg)};
        }
        const std::string_view value = takes_value ? args[++i] : std::string_view{};

        if (arg == "--help") {
            return HelpRequested{};
        }
        if (arg == "--show-codes") {
            options.show_codes = true;
            continue;
        }
        if (arg == "--socket") {
            // An empty path would be replaced by the default below, so it is rejected here
            // instead.
            if (value.empty()) {
                return UsageError{"il percorso del socket è vuoto"};
            }
            options.socket_path = value;
        } else if (arg == "--connect-delay-ms" || arg == "--trickle-ms") {
            const auto millis = parse_millis(value);
            if (!millis) {
                return UsageError{"valore non valido per " + std::string(arg) + ": " +
                                  std::string(value)};
            }
            (arg == "--trickle-ms" ? options.trickle : options.connect_delay) = *millis;
        } else if (arg == "--trailer") {
            // Unlike the other fault options, --trailer does not call choose, so it combines with
            // any of them.
            options.trailer = value;
        } else if (arg == "--reply" || arg == "--close" || arg == "--silent" ||
                   arg == "--invalid-utf8") {
            // Exactly one of the four fault options reaches this point, so the last branch stands
            // for --invalid-utf8.
            const Behaviour chosen = arg == "--reply"    ? Behaviour{FixedReply{std::string(value)}}
                                     : arg == "--close"  ? Behaviour{CloseWithoutReply{}}
                                     : arg == "--silent" ? Behaviour{Silent{}}
                                                         : Behaviour{InvalidUtf8{}};
            if (!choose(chosen)) {
                return UsageError{"scegliere al massimo uno fra --reply, --close, --silent e "
                                  "--invalid-utf8"};
            }
        } else {
            // Any word not listed above ends parsing with this error, including a bare positional
            // word.
            return UsageError{"opzione sconosciuta: " + std::string(arg)};
        }
    }
    // The default is looked up only when --socket was not given, so the folder checks run only
    // then.
    if (options.socket_path.empty()) {
        options.socket_path = default_socket_path();
    }
    return options;
}

// errno is copied first, because building the string can allocate and change it.
std::string errno_text(std::string_view what) {
    const int error = errno;
    return std::string(what) + ": " + krv::base::os_error(error);
}

// The path plus its terminating NUL must fit in sun_path, so a size equal to sun_path's is already
// rejected. The zeroed address supplies the NUL after the copy.
std::optional<sockaddr_un> socket_address(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return std::nullopt;
    }
    path.copy(address.sun_path, path.size());
    return address;
}

// Someone already answers on `address` (a live service, or another simulator).
bool has_listener(const sockaddr_un& address) {
    // A successful connect proves something is accepting on the address. A refused one means a
    // leftover socket file. The probe is closed when it goes out of scope.
    const UniqueFd probe(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return probe &&
           connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// The file the simulator created, so that only that one is removed on exit.
struct BoundSocket {
    // The descriptor stays open for the life of run. Device and inode are taken after the rename
    // and identify the file this process created.
    UniqueFd fd;
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
};

// Clears a stale socket file, then binds and listens under a temporary name
// and renames it into place: once the path exists, connections succeed.
std::expected<BoundSocket, std::string> listen_at(const std::string& path) {
    const auto address = socket_address(path);
    // Suffixing the pid, e.g. "/tmp/krveltrio.sock.4242", keeps two simulators from binding the
    // same temporary name. Both names must fit in sun_path.
    const auto temp_path = path + "." + std::to_string(getpid());
    const auto temp_address = socket_address(temp_path);
    if (!address || !temp_address) {
        return std::unexpected("percorso del socket troppo lungo: " + path);
    }

    struct stat st {};
    // lstat, unlike stat, does not follow a symbolic link, so a link at the path is refused as not
    // a socket.
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            return std::unexpected(path + " esiste e non è un socket");
        }
        // A socket someone still answers on is left alone; only a stale one is unlinked.
        if (has_listener(*address)) {
            return std::unexpected("un servizio è già in ascolto su " + path);
        }
        if (unlink(path.c_str()) != 0) {
            return std::unexpected(errno_text("impossibile rimuovere " + path));
        }
    }

    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        return std::unexpected(errno_text("socket"));
    }
    // Clears a leftover temporary file from a run that had the same pid. Failure is ignored, since
    // the file is normally absent.
    unlink(temp_path.c_str());
    if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&*temp_address), sizeof *temp_address) !=
        0) {
        return std::unexpected(errno_text("bind " + temp_path));
    }
    // Root's simulator must be reachable by a user's agent.
    if (chmod(temp_path.c_str(), 0666) != 0 || listen(fd.get(), SOMAXCONN) != 0 ||
        rename(temp_path.c_str(), path.c_str()) != 0 || lstat(path.c_str(), &st) != 0) {
        // The message is built first so that it reports the failing call's errno, not unlink's.
        auto error = errno_text("impossibile preparare " + path);
        // Removes the temporary name when the failure came before the rename.
        unlink(temp_path.c_str());
        return std::unexpected(std::move(error));
    }
    // The stat from the final lstat is the one for the renamed file at its real path.
    return BoundSocket{std::move(fd), path, st.st_dev, st.st_ino};
}

// Unlinks only when the device and inode still match, so a socket another process created at the
// same path afterwards is kept.
void remove_socket_file(const BoundSocket& bound) {
    struct stat st {};
    if (lstat(bound.path.c_str(), &st) == 0 && st.st_dev == bound.device &&
        st.st_ino == bound.inode) {
        unlink(bound.path.c_str());
    }
}

// Request lines go to stdout, one whole line at a time from any thread.
class RequestLog {
public:
    // The lock keeps a line and its line feed together across threads. The flush makes each line
    // visible at once even when stdout is a pipe.
    void write(std::string_view line) {
        const std::lock_guard lock(mutex_);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

private:
    std::mutex mutex_;
};

// The open connections, so that stopping can wake and wait for every one.
class Connections {
public:
    // Returns false once stop_all has begun, so a late connection is dropped (closed by its
    // UniqueFd) instead of escaping stop_all's wait.
    bool add(int fd) {
        const std::lock_guard lock(mutex_);
        if (stopping_) {
            return false;
        }
        open_.insert(fd);
        return true;
    }

    // Called before the descriptor is closed, so it is never shut down after
    // its number has been reused.
    void remove(int fd) {
        // Wakes stop_all, which waits for the set to become empty.
        const std::lock_guard lock(mutex_);
        open_.erase(fd);
        changed_.notify_all();
    }

    // Waits `pause`; true when stopping began meanwhile.
    bool stopped_during(std::chrono::milliseconds pause) {
        // Serves as a sleep that stop_all can cut short: its notify_all wakes the wait, and the
        // predicate then reports stopping.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, pause, [&] { return stopping_; });
    }

    // Shuts every connection down (waking blocked reads and writes) and waits
    // until their threads are done.
    void stop_all() {
        // The lock is held while every socket is shut down, so no thread can remove and close a
        // descriptor mid-loop. shutdown leaves the close to the thread that owns the descriptor.
        std::unique_lock lock(mutex_);
        stopping_ = true;
        for (const int fd : open_) {
            shutdown(fd, SHUT_RDWR);
        }
        changed_.notify_all();
        // Waiting releases the lock, so connection threads can call remove. The wait ends when the
        // last one has.
        changed_.wait(lock, [&] { return open_.empty(); });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // Descriptors of the connections whose threads are still running.
    std::set<int> open_;
    bool stopping_ = false;
};

// LineFeed means a full line was read. Closed means the peer stopped writing. TooLong means the
// size limit was passed. Failed means a receive error.
enum class ReadEnd { LineFeed, Closed, TooLong, Failed };

// Reads up to the first line feed (not kept) or the peer's end of writing.
ReadEnd read_line(int fd, std::string& line) {
    char buffer[4096];
    for (;;) {
        // Reads in chunks. Bytes after the first line feed in the same chunk are discarded, since
        // one exchange is one line.
        const auto got = recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return ReadEnd::Failed;
        }
        if (got == 0) {
            return ReadEnd::Closed;
        }
        const std::string_view chunk(buffer, static_cast<std::size_t>(got));
        const auto feed = chunk.find('\n');
        line.append(chunk.substr(0, feed));
        if (feed != std::string_view::npos) {
            return ReadEnd::LineFeed;
        }
        // Checked only after a chunk is appended, so the line can pass the limit by up to one
        // chunk before TooLong is returned.
        if (line.size() > max_request_bytes) {
            return ReadEnd::TooLong;
        }
    }
}

// Loops over partial sends. MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE.
bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        // A zero-byte send is treated as failure, so the loop cannot spin without progress.
        if (sent <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// The first byte goes out at once and each later one after a pause. A 10-byte reply at 50 ms takes
// about 450 ms. Sending stops early when stop_all begins or a send fails.
void send_reply(int fd, std::string_view reply, const Options& options, Connections& connections) {
    if (options.trickle == 0ms) {
        // The result is ignored, because the connection closes after the reply either way.
        send_all(fd, reply);
        return;
    }
    for (std::size_t i = 0; i < reply.size(); ++i) {
        if (i > 0 && connections.stopped_during(options.trickle)) {
            return;
        }
        if (!send_all(fd, reply.substr(i, 1))) {
            return;
        }
    }
}

// One exchange: one request line in, one reply line (or the chosen fault) out.
void serve(int fd, const Options& options, krv::sim::SimulatedService& service, RequestLog& log,
           Connections& connections) {
    std::string request;
    const auto end = read_line(fd, request);
    // A Closed read with some text still counts as a request. Only an error or an empty close is
    // dropped unanswered and unlogged.
    if (end == ReadEnd::Failed || (end == ReadEnd::Closed && request.empty())) {
        return;
    }

    std::string reply;
    // An oversized request is neither logged nor given the chosen fault; it always gets this
    // Errore.
    if (end == ReadEnd::TooLong) {
        reply = krv::sim::encode_reply(krv::protocol::Errore{"richiesta troppo lunga"});
    } else {
        // Logged before any fault applies, so every request appears. The activation code is masked
        // unless --show-codes was given.
        log.write(options.show_codes ? request : krv::sim::without_activation_code(request));
        if (std::holds_alternative<CloseWithoutReply>(options.behaviour)) {
            return;
        }
        if (std::holds_alternative<Silent>(options.behaviour)) {
            // Hold the connection until the client gives up (or we stop).
            char sink[256];
            // Ends when the peer closes or on an error. A shutdown from stop_all makes recv return
            // 0, which also ends it.
            for (;;) {
                const auto got = recv(fd, sink, sizeof sink, 0);
                if (got == 0 || (got < 0 && errno != EINTR)) {
                    return;
                }
            }
        }
        if (const auto* fixed = std::get_if<FixedReply>(&options.behaviour)) {
            reply = fixed->line;
        } else if (std::holds_alternative<InvalidUtf8>(options.behaviour)) {
            reply = "{\"esito\":\"Errore\",\"messaggio\":\"\xff\xfe\"}";
        } else {
            // The Believable case: the reply is whatever SimulatedService answers.
            reply = service.answer(request);
        }
    }
    // The trailer follows the line feed. Reply "X" with trailer "Y" sends "X\nY".
    send_reply(fd, reply + "\n" + options.trailer, options, connections);
}

void start_connection(UniqueFd connection, const Options& options,
                      krv::sim::SimulatedService& service, RequestLog& log,
                      Connections& connections) {
    // Registered before the thread starts, so stop_all cannot miss it.
    if (!connections.add(connection.get())) {
        return;
    }
    // A thread per connection: a client that never finishes holds only its own.
    std::thread([connection = std::move(connection), &options, &service, &log,
                 &connections]() mutable {
        // The captured references stay valid, because run does not return until stop_all has seen
        // this thread's remove.
        serve(connection.get(), options, service, log, connections);
        // Called while the lambda still holds the UniqueFd, so the descriptor leaves the set
        // before it is closed, as Connections::remove requires.
        connections.remove(connection.get());
    }).detach();
}

// Order matters. Signals are blocked first, then the socket is bound, the loop accepts until a
// stop signal, and finally the file is removed and the connections are drained.
int run(const Options& options) {
    // The stop signals and SIGUSR1 are taken from a signalfd in the main
    // loop; blocking them before any thread starts keeps every thread from
    // receiving them.
    sigset_t handled_signals;
    sigemptyset(&handled_signals);
    sigaddset(&handled_signals, SIGTERM);
    sigaddset(&handled_signals, SIGINT);
    // Not a stop: brings a connection on its way up at once.
    sigaddset(&handled_signals, SIGUSR1);
    // Threads inherit the mask, so every connection thread started later also has these signals
    // blocked.
    pthread_sigmask(SIG_BLOCK, &handled_signals, nullptr);
    // A reply sent to a vanished client must not kill the process. send_all's MSG_NOSIGNAL already
    // covers its own sends.
    std::signal(SIGPIPE, SIG_IGN);
    // Readable once a blocked signal is pending. Each read consumes one signal.
    const UniqueFd signal_fd(signalfd(-1, &handled_signals, SFD_CLOEXEC));
    if (!signal_fd) {
        std::fprintf(stderr, "kr-veltrio-sim: %s\n", errno_text("signalfd").c_str());
        return 1;
    }

    auto bound = listen_at(options.socket_path);
    if (!bound) {
        std::fprintf(stderr, "kr-veltrio-sim: %s\n", bound.error().c_str());
        return 1;
    }
    // Goes to stderr, so that stdout carries only request lines.
    std::fprintf(stderr, "kr-veltrio-sim: in ascolto su %s\n", bound->path.c_str());

    // Shared by every connection thread. answer serialises access to the service's state.
    krv::sim::SimulatedService service(options.connect_delay);
    RequestLog log;
    Connections connections;
    // Entry 0 watches the listening socket and entry 1 the signalfd. The indices below depend on
    // this order.
    std::array<pollfd, 2> watched{{{bound->fd.get(), POLLIN, 0}, {signal_fd.get(), POLLIN, 0}}};
    for (;;) {
        // No timeout: the loop wakes only for a connection or a signal.
        if (poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::fprintf(stderr, "kr-veltrio-sim: %s\n", errno_text("poll").c_str());
            break;
        }
        // Checked before accepting, so a stop wins over pending connections. Any signal other than
        // SIGUSR1, or a short read, ends the loop.
        if (watched[1].revents != 0) {
            signalfd_siginfo info{};
            if (read(signal_fd.get(), &info, sizeof info) == sizeof info &&
                info.ssi_signo == SIGUSR1) {
                // Shortens a pending Connect's wait. The loop then carries on serving.
                service.bring_link_up_now();
                continue;
            }
            break;
        }
        if (watched[0].revents == 0) {
            continue;
        }
        // CLOEXEC keeps the connection from leaking into any child process.
        UniqueFd connection(accept4(bound->fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (connection) {
            start_connection(std::move(connection), options, service, log, connections);
        } else if (errno != EINTR && errno != ECONNABORTED) {
            // Out of descriptors or memory: back off instead of spinning.
            std::fprintf(stderr, "kr-veltrio-sim: %s\n", errno_text("accept").c_str());
            // Without the pause, poll would report the same pending connection at once and the
            // loop would spin.
            std::this_thread::sleep_for(100ms);
        }
    }

    // The file goes first, so new clients stop finding the path. The listening descriptor itself
    // closes when bound is destroyed on return.
    remove_socket_file(*bound);
    connections.stop_all();
    return 0;
}

} // namespace

// Exit codes: 0 after help or a normal stop, 2 on a usage error, and 1 when run cannot set up its
// signals or socket.
int main(int argc, char** argv) {
    const auto parsed = parse_args(argc, argv);
    if (std::holds_alternative<HelpRequested>(parsed)) {
        std::fwrite(usage_text.data(), 1, usage_text.size(), stdout);
        return 0;
    }
    if (const auto* error = std::get_if<UsageError>(&parsed)) {
        // usage_text is a string_view with no terminating NUL, so its length is passed with %.*s.
        std::fprintf(stderr, "kr-veltrio-sim: %s\n\n%.*s", error->message.c_str(),
                     static_cast<int>(usage_text.size()), usage_text.data());
        return 2;
    }
    return run(std::get<Options>(parsed));
}
