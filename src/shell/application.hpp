#pragma once

// The program as a desktop application: GLib's application object, known on
// the session bus by the identity's identifier, with its window, its tray
// icons and the event loop. Every member is for the main thread, the thread
// that created the application.
//
// On the bus it answers as a GApplication does (org.freedesktop.Application,
// and org.gtk.Actions with the one action `quit`): desktops bring it to the
// front with Activate and end it with `quit`, as "Esci" does.

#include "base/gobject_ptr.hpp"
#include "page_call/command_handler.hpp"
#include "shell/bridge/script_section.hpp"
#include "shell/config.hpp"
#include "shell/tray/tray_icon.hpp"
#include "shell/window/window.hpp"
#include "shell/window/window_event.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace krv::shell {

class App;

using SetupHook = std::function<std::expected<void, std::string>(App&)>;
// Receives every menu choice of the application (the tray's included), on
// the main thread.
using MenuEventHandler = std::function<void(App&, const MenuChoice&)>;
// Receives each request from outside the program to bring the application to
// the front (a second launch, a desktop's launcher), on the main thread, with
// the activation token to present a window with (empty when none came).
using ActivateHandler = std::function<void(App&, std::string_view activation_token)>;

// What the program plugs into the shell; each part may be left empty.
struct AppHandlers {
    // Without one, every command is answered as not found.
    page_call::CommandHandler commands{};
    // Sections of page operations beside the shell's own `app` and `window`.
    std::vector<ScriptSection> sections{};
    // Called once by `run`, after the window exists, before the loop.
    SetupHook setup{};
    WindowEventHandler on_window_event{};
    ActivateHandler on_activate{};
};

class App {
public:
    // Checks the configuration, opens the display, registers the
    // application on the session bus (where there is one) and creates the
    // window, hidden, with its page loading.
    // The identifier also becomes the program's name and class on the
    // display (the Wayland application id, the X11 WM_CLASS), which desktops
    // match with the launcher entry of that name. Fails without a display.
    static std::expected<std::unique_ptr<App>, std::string> create(AppConfig config,
                                                                   AppHandlers handlers);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // The window, or nullptr once it has been closed.
    Window* window() { return window_.get(); }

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

    // For when `exit` cannot reach the loop: releases the window and tray
    // icons and ends the process at once with `status`.
    [[noreturn]] void clean_up_and_end(int status);

    // Calls the setup hook, then runs the event loop on this thread until an
    // exit request. A failing setup hook is logged ("Failed to setup app")
    // and ends the run with status 1 without running the loop. Requests
    // from the bus are served by the loop alone, so never before the setup
    // hook has shown or hidden the window.
    int run();

    // What a request from the bus asks: to come to the front, to quit.
    void activate(std::string_view activation_token);
    void quit();

private:
    App(AppConfig config, AppHandlers handlers, GApplication* application);

    void create_window();
    // Runs the handler; for a close request it did not prevent, closes it.
    void dispatch(Window& window, WindowEvent& event);
    void close_window();

    AppConfig config_;
    AppHandlers handlers_;
    GApplication* application_; // the process's, for its whole life
    GObjectPtr<WebKitWebContext> context_;
    std::unique_ptr<Window> window_;
    std::vector<MenuEventHandler> menu_listeners_;
    std::vector<TrayIcon> tray_icons_;
    CPtr<GMainLoop, g_main_loop_unref> loop_;
    std::optional<int> exit_status_;
    bool loop_ended_ = false;
};

} // namespace krv::shell
