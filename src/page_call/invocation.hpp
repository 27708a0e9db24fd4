#pragma once

// What the shell hands a command handler: one call from the page, and the
// responder through which exactly one outcome goes back. Free of any toolkit
// so that command sets and command-line front ends can share it.

#include "page_call/command_handler.hpp"

#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace krv::page_call {

// A JSON text, already written.
struct JsonText {
    std::string text;
    bool operator==(const JsonText&) const = default;
};

// Fulfilled with a JSON value, or rejected with a JSON value.
using Outcome = std::expected<JsonText, JsonText>;
using Responder = std::move_only_function<void(Outcome)>;

struct Invocation {
    std::string command;
    nlohmann::json args;
    Responder respond;
};

// A rejection whose value is `text`, as a JSON string; bytes that are not
// UTF-8 become U+FFFD, so the page always gets valid JSON.
inline Outcome rejection(std::string_view text) {
    return std::unexpected(
        JsonText{nlohmann::json(std::string(text))
                     .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
}

inline std::string invalid_argument(std::string_view key, std::string_view command) {
    return "invalid argument `" + std::string(key) + "` for command `" + std::string(command) +
           "`: a string is required";
}

inline std::string command_not_found(std::string_view command) {
    return "command `" + std::string(command) + "` not found";
}

} // namespace krv::page_call
