/*
 * Implements the four page commands over an injected Exchange and a constant name table. stato
 * sends GetStatus and expects a Status. enrolla reads the string arguments url and token and sends
 * Enroll. connetti and disconnetti send Connect and Disconnect, and these three actions expect Ok.
 * outcome_of turns each result into the page's Outcome, and make_dispatcher looks names up in the
 * table and responds synchronously.
 */
#include "commands/command_set.hpp"

#include "protocol/encode.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace krv::commands {
namespace {

using protocol::Errore;
using protocol::Ok;
using protocol::Response;
using protocol::Status;

// Used by stato when the reply is neither Status nor Errore; the action commands use the longer
// text below.
constexpr std::string_view unexpected_status_reply = "risposta inattesa";
constexpr std::string_view unexpected_action_reply = "risposta inattesa dal servizio";

// The argument `key` as text, or the shell's invalid-argument message.
std::expected<std::string, std::string>
string_argument(const nlohmann::json& args, std::string_view key, std::string_view command) {
    // Args that are not an object (null when the page sent none), or that lack a string `key`, all
    // give the same message, e.g. {"url": 5}.
    if (args.is_object()) {
        if (auto member = args.find(key); member != args.end() && member->is_string()) {
            return member->get<std::string>();
        }
    }
    return std::unexpected(page_call::invalid_argument(key, command));
}

std::expected<void, std::string> run_action(const Exchange& exchange,
                                            const protocol::Request& request) {
    // A failed exchange passes its error text through unchanged.
    auto reply = exchange(request);
    if (!reply) {
        return std::unexpected(std::move(reply.error()));
    }
    return expect_ok(*reply);
}

template <typename T> page_call::Outcome outcome_of(const std::expected<T, std::string>& result) {
    if (!result) {
        return page_call::rejection(result.error());
    }
    // A Status result is sent as its encoded JSON; a void success becomes the JSON text null.
    if constexpr (std::is_same_v<T, Status>) {
        return page_call::JsonText{protocol::encode_status(*result)};
    } else {
        return page_call::JsonText{"null"};
    }
}

} // namespace

std::expected<void, std::string> expect_ok(const Response& reply) {
    if (std::holds_alternative<Ok>(reply)) {
        return {};
    }
    if (const auto* errore = std::get_if<Errore>(&reply)) {
        return std::unexpected(errore->messaggio);
    }
    // Any other reply to an action, such as a Status, gets the fixed text.
    return std::unexpected(std::string(unexpected_action_reply));
}

std::expected<Status, std::string> stato(const Exchange& exchange) {
    auto reply = exchange(protocol::GetStatus{});
    if (!reply) {
        return std::unexpected(std::move(reply.error()));
    }
    if (auto* status = std::get_if<Status>(&*reply)) {
        return std::move(*status);
    }
    if (auto* errore = std::get_if<Errore>(&*reply)) {
        return std::unexpected(std::move(errore->messaggio));
    }
    return std::unexpected(std::string(unexpected_status_reply));
}

std::expected<void, std::string> enrolla(const Exchange& exchange, const nlohmann::json& args) {
    // url is checked first, so when both are missing the message names url.
    auto url = string_argument(args, "url", "enrolla");
    if (!url) {
        return std::unexpected(std::move(url.error()));
    }
    auto token = string_argument(args, "token", "enrolla");
    if (!token) {
        return std::unexpected(std::move(token.error()));
    }
    return run_action(exchange, protocol::Enroll{std::move(*url), std::move(*token)});
}

std::expected<void, std::string> connetti(const Exchange& exchange) {
    return run_action(exchange, protocol::Connect{});
}

std::expected<void, std::string> disconnetti(const Exchange& exchange) {
    return run_action(exchange, protocol::Disconnect{});
}

namespace {

// A plain function pointer lets the table be constexpr, and captureless lambdas convert to it.
struct CommandEntry {
    std::string_view name;
    page_call::Outcome (*run)(const Exchange&, const nlohmann::json& args);
};

constexpr std::array<CommandEntry, 4> command_table{{
    {"stato",
     [](const Exchange& exchange, const nlohmann::json&) { return outcome_of(stato(exchange)); }},
    {"enrolla", [](const Exchange& exchange,
                   const nlohmann::json& args) { return outcome_of(enrolla(exchange, args)); }},
    {"connetti", [](const Exchange& exchange,
                    const nlohmann::json&) { return outcome_of(connetti(exchange)); }},
    {"disconnetti", [](const Exchange& exchange,
                       const nlohmann::json&) { return outcome_of(disconnetti(exchange)); }},
}};

// Linear search over the table by exact name.
const CommandEntry* find_command(std::string_view name) {
    auto entry = std::ranges::find(command_table, name, &CommandEntry::name);
    return entry == command_table.end() ? nullptr : &*entry;
}

} // namespace

bool is_command(std::string_view name) {
    return find_command(name) != nullptr;
}

page_call::CommandHandler make_dispatcher(Exchange exchange) {
    return [exchange = std::move(exchange)](page_call::Invocation& invocation) {
        const CommandEntry* command = find_command(invocation.command);
        // Returning false leaves invocation.respond unused, for the shell's not-found answer.
        if (command == nullptr) {
            return false;
        }
        // The exchange runs on the calling thread, and respond is called before true is returned.
        invocation.respond(command->run(exchange, invocation.args));
        return true;
    };
}

} // namespace krv::commands
