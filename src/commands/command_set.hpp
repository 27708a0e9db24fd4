#pragma once

// The four native commands of the control panel: each makes exactly one
// exchange with the service and turns the reply into the page's outcome.

#include "page_call/invocation.hpp"
#include "protocol/messages.hpp"

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace krv::commands {

// One exchange with the service (`service::send_request` in the program).
using Exchange =
    std::function<std::expected<protocol::Response, std::string>(const protocol::Request&)>;

// Gives no value, or the error text of a reply that is not `Ok`.
std::expected<void, std::string> expect_ok(const protocol::Response& reply);

std::expected<protocol::Status, std::string> stato(const Exchange& exchange);
std::expected<void, std::string> enrolla(const Exchange& exchange, const nlohmann::json& args);
std::expected<void, std::string> connetti(const Exchange& exchange);
std::expected<void, std::string> disconnetti(const Exchange& exchange);

// True for the four command names, matched byte for byte.
bool is_command(std::string_view name);

// The command handler for the shell: runs `stato`, `enrolla`, `connetti` and
// `disconnetti` (names matched byte for byte) and responds before returning.
page_call::CommandHandler make_dispatcher(Exchange exchange);

} // namespace krv::commands
