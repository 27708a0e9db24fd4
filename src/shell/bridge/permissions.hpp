#pragma once

// The grant check: which operations of the script bridge a window's page may run.

#include <expected>
#include <set>
#include <string>
#include <string_view>

namespace krv::shell {

// Refuses, with a text for the page, an operation whose permission is not
// among those granted to the window.
std::expected<void, std::string> check_grant(const std::set<std::string>& granted,
                                             std::string_view permission,
                                             std::string_view operation,
                                             std::string_view window_label);

} // namespace krv::shell
