#pragma once

// Activation tokens (xdg-activation) and startup ids come from other
// programs: launchers, tray hosts, the environment. They are opaque to us and
// passed on to the display server, which chokes on huge ones; every source
// goes through this one check.

#include <cstddef>
#include <string_view>

namespace krv::base {

inline constexpr std::size_t max_activation_token_length = 1024;

// Non-empty, at most `max_activation_token_length` bytes, printable ASCII
// only (space to tilde).
bool is_acceptable_activation_token(std::string_view token);

} // namespace krv::base
