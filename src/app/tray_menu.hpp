#pragma once

// The tray icon's menu: "Apri" brings the window back, "Esci" ends the program.

#include "shell/application.hpp"

#include <expected>
#include <string>

namespace krv::app {

std::expected<shell::Menu, std::string> tray_menu();

// Receives every menu choice of the application, on the main thread.
void handle_menu_choice(shell::App& app, const shell::MenuChoice& choice);

} // namespace krv::app
