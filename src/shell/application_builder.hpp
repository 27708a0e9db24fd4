#pragma once

// Assembles an application from callbacks and facilities, then builds it
// from a configuration. Starts with the shell's defaults: no facility, no
// command handler (every command is reported as not found), no setup hook,
// no window-event handler.

#include "shell/application.hpp"

#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace krv::shell {

class ApplicationBuilder {
public:
    ApplicationBuilder& add_facility(std::shared_ptr<Facility> facility);
    ApplicationBuilder& command_handler(page_call::CommandHandler handler);
    // Called once by `App::run`, after the windows exist, before the loop.
    ApplicationBuilder& setup(SetupHook hook);
    // Called, in the order added, for every event of every window.
    ApplicationBuilder& on_window_event(WindowEventHandler handler);
    // Called for each activation request from outside the program; without
    // one the application does not take its name on the session bus.
    ApplicationBuilder& on_activate(ActivateHandler handler);

    // Hands the callbacks and facilities over to the application (so once),
    // initialises the facilities and creates the windows, hidden unless
    // configured visible, with their pages loading. The identity's identifier
    // becomes the program's name and class on the display (the Wayland
    // application id, the X11 WM_CLASS), which desktops match with the
    // launcher entry of that name. Fails without a display.
    std::expected<std::unique_ptr<App>, std::string> build(AppConfig config);
    // Builds, then runs until an exit request and gives its status.
    std::expected<int, std::string> run(AppConfig config);

private:
    std::vector<std::shared_ptr<Facility>> facilities_;
    page_call::CommandHandler command_handler_;
    SetupHook setup_hook_;
    std::vector<WindowEventHandler> window_event_handlers_;
    ActivateHandler activate_handler_;
};

} // namespace krv::shell
