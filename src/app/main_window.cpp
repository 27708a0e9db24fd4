/*
 * Presents the app's main window with the given token and timestamp; when the app has no window,
 * nothing happens.
 */
#include "app/main_window.hpp"

#include "shell/application.hpp"

namespace krv::app {

void show_main_window(shell::App& app, std::string_view activation_token, std::uint32_t timestamp) {
    if (shell::Window* window = app.window()) {
        window->present(activation_token, timestamp);
    }
}

} // namespace krv::app
