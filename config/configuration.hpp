#pragma once

// What this program is built with: its identity, its one window, the control
// panel's assets, the page's grant and the program's icon.

#include "shell/config.hpp"

#include <string_view>

namespace krv::config {

// The name on the session bus, the desktop's application id and the launcher
// entry's name.
inline constexpr std::string_view application_identifier = "it.krveltrio.agent.gui";

shell::AppConfig configuration();

} // namespace krv::config
