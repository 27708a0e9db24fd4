#pragma once

namespace krv::shell {
class Window;
class WindowEvent;
} // namespace krv::shell

namespace krv::app {

// Closing the window only hides it: the page, its fields and its polling live on.
void handle_window_event(shell::Window& window, shell::WindowEvent& event);

} // namespace krv::app
