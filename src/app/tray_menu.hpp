#pragma once

// The tray icon's menu: "Apri" brings the window back, "Esci" ends the program.

#include "shell/tray/menu.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace krv::shell {
class App;
} // namespace krv::shell

namespace krv::app {

std::expected<shell::Menu, std::string> tray_menu();

// Receives every menu choice of the application, on the main thread.
void handle_menu_choice(shell::App& app, const shell::MenuChoice& choice);

// Shows the main window and gives it the focus, if it exists: "Apri", and
// what a second launch asks of the running copy. The token (may be empty)
// comes with the user's request, from the tray host or the launcher; the
// timestamp is the X server time of the click that asked (0 when unknown).
void show_main_window(shell::App& app, std::string_view activation_token, std::uint32_t timestamp);

} // namespace krv::app
