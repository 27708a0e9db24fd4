#pragma once

// A built application: its windows, callbacks and event loop. Every member
// is for the main thread, the thread that built the application.

#include "base/gobject_ptr.hpp"
#include "page_call/invocation.hpp"
#include "shell/activation.hpp"
#include "shell/bridge/script_section.hpp"
#include "shell/config.hpp"
#include "shell/tray/tray_icon.hpp"
#include "shell/window/window.hpp"
#include "shell/window/window_event.hpp"

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace krv::shell {

using SetupHook = std::function<std::expected<void, std::string>(App&)>;
using WindowEventHandler = std::function<void(Window&, WindowEvent&)>;
// Receives every menu choice of the application (the tray's included), on
// the main thread.
using MenuEventHandler = std::function<void(App&, const MenuChoice&)>;
// Receives each request from outside the program to bring the application to
// the front (a second launch, a desktop's launcher), on the main thread, with
// the activation token to present a window with (empty when none came).
using ActivateHandler = std::function<void(App&, std::string_view activation_token)>;

class App {
public:
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // The window with this label, or nullptr when there is none (any more).
    Window* window(std::string_view label);

    const Identity& identity() const { return config_.identity; }
    const std::vector<Icon>& icons() const { return config_.icons; }
    const std::string& icon_name() const { return config_.icon_name; }

    // Puts an icon in the system tray for the rest of the run; its menu's
    // choices go to every menu listener, and `listener` becomes one. On
    // failure nothing is shown and nothing is registered.
    std::expected<void, std::string> add_tray_icon(TrayIconOptions options,
                                                   MenuEventHandler listener);

    // Ends the event loop; `run` then returns `status`. Fails once the loop
    // has ended.
    std::expected<void, std::string> exit(int status);

    // For when `exit` cannot reach the loop: releases the windows and tray
    // icons and ends the process at once with `status`.
    [[noreturn]] void clean_up_and_end(int status);

    // Calls the setup hook, then runs the event loop on this thread until an
    // exit request. A failing setup hook is reported on standard error and
    // ends the run with status 1 without running the loop. With an activate
    // handler, the application answers activation requests on the session
    // bus under its identifier while the loop runs (without a bus it runs
    // all the same).
    int run();

private:
    friend class ApplicationBuilder;
    friend class Window;
    App(AppConfig config, std::vector<std::shared_ptr<Facility>> facilities,
        page_call::CommandHandler command_handler, SetupHook setup_hook,
        std::vector<WindowEventHandler> window_event_handlers, ActivateHandler activate_handler,
        std::vector<ScriptSection> sections);

    void create_windows();
    void answer_activation();
    // Runs the handlers; for a close request that none prevented, closes it.
    void dispatch(Window& window, WindowEvent& event);
    void close_window(const std::string& label);

    AppConfig config_;
    std::vector<std::shared_ptr<Facility>> facilities_;
    page_call::CommandHandler command_handler_;
    SetupHook setup_hook_;
    std::vector<WindowEventHandler> window_event_handlers_;
    ActivateHandler activate_handler_;
    std::vector<ScriptSection> sections_;
    GObjectPtr<WebKitWebContext> context_;
    std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
    std::vector<MenuEventHandler> menu_listeners_;
    std::vector<TrayIcon> tray_icons_;
    std::unique_ptr<ActivationService> activation_;
    CPtr<GMainLoop, g_main_loop_unref> loop_;
    std::optional<int> exit_status_;
    bool loop_ended_ = false;
};

} // namespace krv::shell
