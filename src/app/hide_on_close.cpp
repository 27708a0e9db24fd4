/*
 * Turns a close request into a hide; every other kind of event passes untouched.
 */
#include "app/hide_on_close.hpp"

#include "shell/application.hpp"

namespace krv::app {

void handle_window_event(shell::Window& window, shell::WindowEvent& event) {
    if (event.kind() == shell::WindowEventKind::CloseRequested) {
        event.prevent_close();
        window.hide();
    }
}

} // namespace krv::app
