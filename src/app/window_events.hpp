#pragma once

#include "shell/window.hpp"
#include "shell/window_event.hpp"

namespace krv::app {

// Closing the window only hides it: the page, its fields and its polling live on.
void handle_window_event(shell::Window& window, shell::WindowEvent& event);

} // namespace krv::app
