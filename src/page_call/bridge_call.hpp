#pragma once

// The message the page's bridge script posts for each call, read apart from
// any toolkit so that it can be checked on its own.

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace krv::page_call {

// One call as the page posts it: `{"kind": "command" | "operation",
// "name": "...", "args": ...}` in JSON text; `args` is null when absent.
// The bridge's relay posts `{"kind": "notice", "name": "what it ignored"}`.
struct BridgeCall {
    enum class Kind { Command, Operation, Notice } kind;
    std::string name;
    nlohmann::json args;
};

// Reads one posted message; any other text is a malformed call.
inline std::expected<BridgeCall, std::string> parse_bridge_call(std::string_view text) {
    auto call = nlohmann::json::parse(text, nullptr, false);
    if (!call.is_object()) {
        return std::unexpected("malformed script bridge call");
    }
    const auto kind = call.find("kind");
    const auto name = call.find("name");
    if (name == call.end() || !name->is_string() || kind == call.end()) {
        return std::unexpected("malformed script bridge call");
    }
    BridgeCall::Kind read_kind{};
    if (*kind == "command") {
        read_kind = BridgeCall::Kind::Command;
    } else if (*kind == "operation") {
        read_kind = BridgeCall::Kind::Operation;
    } else if (*kind == "notice") {
        read_kind = BridgeCall::Kind::Notice;
    } else {
        return std::unexpected("malformed script bridge call");
    }
    const auto args = call.find("args");
    return BridgeCall{read_kind, name->get<std::string>(),
                      args != call.end() ? std::move(*args) : nlohmann::json()};
}

} // namespace krv::page_call
