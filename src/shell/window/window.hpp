#pragma once

// One top-level window of the application with the web view that shows its
// page. Owned by the application; handles are valid on the main thread until the
// window is closed.

#include "base/gobject_ptr.hpp"
#include "shell/window/announcer.hpp"
#include "shell/window/colour_scheme_watch.hpp"
#include "shell/window/motion_switch.hpp"
#include "shell/window/screen_reader_watch.hpp"
#include "shell/window/web_view.hpp"
#include "shell/window/window_config.hpp"
#include "shell/window/window_event.hpp"

#include <cstdint>
#include <functional>
#include <gtk/gtk.h>
#include <optional>
#include <string>
#include <string_view>
#include <webkit2/webkit2.h>

namespace krv::shell {

class Window;

// Receives every event of the window, on the main thread.
using WindowEventHandler = std::function<void(Window&, WindowEvent&)>;

// How the window's page reaches the native side: a script message channel
// that exists only in the script world `world`, two scripts run at document
// start in the top frame (`relay_script` in `world`, `page_script` in the
// page's own world) and the receiver of every message posted to the channel.
struct PageChannel {
    const char* name;
    const char* world;
    std::string relay_script;
    std::string page_script;
    std::function<void(Window&, JSCValue* message, WebKitScriptMessageReply* reply)> on_message;
};

class Window {
public:
    // Hidden, with its start page loading.
    Window(const WindowConfig& config, WebKitWebContext* context, PageChannel channel,
           WindowEventHandler on_event);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    const std::string& label() const { return label_; }

    void show();
    void hide();
    // Brings the window to the front and gives it the keyboard focus.
    void focus();
    // Shows the window, brings it to the front and gives it the focus, on
    // behalf of a request the user made elsewhere (a launcher, a tray menu).
    // What lets it past the desktop's focus-stealing prevention: on Wayland
    // the request's activation token (without one, a shown window without
    // the focus is mapped anew); on X11 the time of the user's action, which
    // is `timestamp` (the X server time of a click; 0 when unknown), else the
    // launch time in a startup id given as the token, else the X server's
    // current time: the request is the user's latest action.
    void present(std::string_view activation_token, std::uint32_t timestamp);
    // Asks to close, as the close button does: handlers may prevent it.
    void close();
    void set_size(Size size);
    // Speaks `text` through a screen reader, if one runs; shows nothing.
    void announce(const std::string& text);

    bool is_visible() const;
    std::string title() const;
    Size inner_size() const;

    // Disconnects the window from its handlers and destroys it on screen;
    // what remains only awaits deletion.
    void detach();

    GtkWindow* gtk_window() const { return window_.get(); }
    WebKitWebView* web_view() const { return view_; }

private:
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
    static void on_show(GtkWidget*, gpointer self);
    static void on_hide(GtkWidget*, gpointer self);
    static gboolean on_message(WebKitUserContentManager*, JSCValue* message,
                               WebKitScriptMessageReply* reply, gpointer self);
    void hold_focus_in_page();
    // Whether `request` waits (it then runs once the window has been fitted
    // to its page, or the wait is over).
    bool hold_until_fitted(std::function<void()> request);
    void release_held();
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    void measure_page();
    static void on_page_measured(GObject* view, GAsyncResult* result, gpointer self);
    static gboolean on_fit_wait_over(gpointer self);
    void fit_to_page(double page_ratio);
    void emit(WindowEventKind kind);
    // Whether the window has the focus as far as the desktop has told us.
    bool has_focus() const;

    std::string label_;
    PageChannel channel_;
    WindowEventHandler on_event_;
    GObjectPtr<GtkWindow> window_;
    ColourSchemeWatch colour_scheme_;
    GObjectPtr<WebKitUserContentManager> content_;
    WebKitWebView* view_; // owned by window_
    std::optional<PageRestart> restart_;
    std::optional<ScreenReaderWatch> screen_reader_;
    std::optional<MotionSwitch> motion_;
    Announcer announcer_;
    std::optional<int> fit_page_room_;
    bool fitted_ = true;
    bool centered_ = false;
    // What was asked of the window while it waited to be fitted, in order.
    std::function<void()> held_;
    guint fit_wait_ = 0;
    GObjectPtr<GCancellable> measuring_;
    // The page is measured once it has loaded and something asked to show
    // the window, whichever comes last.
    bool page_loaded_ = false;
    bool fit_wanted_ = false;
    bool measure_started_ = false;
    bool detached_ = false;
};

} // namespace krv::shell
