/*
 * Builds the "Apri"/"Esci" tray menu and routes each choice by its id; ids other than these two
 * are ignored.
 */
#include "app/tray_menu.hpp"

#include "app/main_window.hpp"
#include "shell/application.hpp"

namespace krv::app {

std::expected<shell::Menu, std::string> tray_menu() {
    return shell::Menu::create({{"apri", "Apri", true}, {"esci", "Esci", true}});
}

void handle_menu_choice(shell::App& app, const shell::MenuChoice& choice) {
    if (choice.id == "esci") {
        // When exit(0) returns false, the program ends through clean_up_and_end(0) instead.
        if (!app.exit(0)) {
            app.clean_up_and_end(0);
        }
    } else if (choice.id == "apri") {
        show_main_window(app, choice.activation_token, choice.timestamp);
    }
}

} // namespace krv::app
