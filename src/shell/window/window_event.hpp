#pragma once

namespace krv::shell {

enum class WindowEventKind { CloseRequested, Focused, Unfocused, Shown, Hidden };

// One event of one window, handed to every window-event handler in turn.
class WindowEvent {
public:
    explicit WindowEvent(WindowEventKind kind) : kind_(kind) {}
    WindowEventKind kind() const { return kind_; }
    // Keeps the window open after a close request; no effect on other events.
    void prevent_close() { close_prevented_ = kind_ == WindowEventKind::CloseRequested; }
    bool close_prevented() const { return close_prevented_; }

private:
    WindowEventKind kind_;
    bool close_prevented_ = false;
};

} // namespace krv::shell
