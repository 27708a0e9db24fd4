#include "app/tray_menu.hpp"

#include "configuration.hpp"

namespace krv::app {

std::expected<shell::Menu, std::string> tray_menu() {
    return shell::Menu::create({{"apri", "Apri", true}, {"esci", "Esci", true}});
}

void show_main_window(shell::App& app) {
    if (shell::Window* window = app.window(main_window_label)) {
        window->show();
        window->focus();
    }
}

void handle_menu_choice(shell::App& app, std::string_view id) {
    if (id == "esci") {
        if (!app.exit(0)) {
            app.clean_up_and_end(0);
        }
    } else if (id == "apri") {
        show_main_window(app);
    }
}

} // namespace krv::app
