/*
 * Grants an operation only if its permission text is exactly in the window's set. A refusal names
 * both the operation and the window, as in "operation autostart.enable not allowed on window
 * main".
 */
#include "shell/bridge/permissions.hpp"

namespace krv::shell {

std::expected<void, std::string> check_grant(const std::set<std::string>& granted,
                                             std::string_view permission,
                                             std::string_view operation,
                                             std::string_view window_label) {
    if (granted.contains(std::string(permission))) {
        return {};
    }
    return std::unexpected("operation " + std::string(operation) + " not allowed on window " +
                           std::string(window_label));
}

} // namespace krv::shell
