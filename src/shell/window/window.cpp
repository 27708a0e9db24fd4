#include "shell/window/window.hpp"

#include "shell/window/asset_scheme.hpp"
#include "shell/window/page_height.hpp"
#include "shell/window/web_view.hpp"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <algorithm>
#include <charconv>
#include <utility>

namespace krv::shell {
namespace {

// How long a window that waits to be fitted to its page waits before it
// shows all the same: a page normally loads within a second, but a web
// process may be slow to start on a busy machine, or may fail.
constexpr guint longest_fit_wait_ms = 15000;

// The work area of the monitor that shows `widget` (or would show it).
GdkRectangle work_area(GtkWidget* widget) {
    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkWindow* surface = gtk_widget_get_window(widget);
    GdkMonitor* monitor = surface != nullptr ? gdk_display_get_monitor_at_window(display, surface)
                                             : gdk_display_get_primary_monitor(display);
    if (monitor == nullptr) {
        monitor = gdk_display_get_monitor(display, 0);
    }
    GdkRectangle area{0, 0, G_MAXINT / 2, G_MAXINT / 2};
    if (monitor != nullptr) {
        gdk_monitor_get_workarea(monitor, &area);
    }
    return area;
}

// The launch time a startup id carries after "_TIME" (X11 launchers put the
// time of the click that launched there), or 0 when there is none.
std::uint32_t launch_time(std::string_view startup_id) {
    const std::size_t at = startup_id.rfind("_TIME");
    if (at == std::string_view::npos) {
        return 0;
    }
    const std::string_view digits = startup_id.substr(at + 5);
    std::uint32_t time = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), time);
    return error == std::errc() && end == digits.data() + digits.size() ? time : 0;
}

// Adds a script to the top frame of the application's own pages, at document
// start, in `world` (the page's own when null).
void add_top_frame_script(WebKitUserContentManager* content, const std::string& source,
                          const char* world) {
    static constexpr const char* own_pages[] = {"krv://*/*", nullptr};
    constexpr auto frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
    constexpr auto start = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
    CPtr<WebKitUserScript, webkit_user_script_unref> script(
        world != nullptr
            ? webkit_user_script_new_for_world(source.c_str(), frames, start, world, own_pages,
                                               nullptr)
            : webkit_user_script_new(source.c_str(), frames, start, own_pages, nullptr));
    webkit_user_content_manager_add_script(content, script.get());
}

} // namespace

Window::Window(const WindowConfig& config, WebKitWebContext* context, PageChannel channel,
               WindowEventHandler on_event)
    : label_(config.label), channel_(std::move(channel)), on_event_(std::move(on_event)),
      window_(retain(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)))),
      colour_scheme_(gtk_widget_get_settings(GTK_WIDGET(window_.get()))),
      content_(adopt(webkit_user_content_manager_new())), announcer_(window_.get()) {
    GtkWindow* window = window_.get();
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, config.size.width, config.size.height);
    if (config.min_size) {
        GdkGeometry geometry{};
        geometry.min_width = config.min_size->width;
        geometry.min_height = config.min_size->height;
        gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    if (config.centered) {
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    }
    centered_ = config.centered;
    fit_page_room_ = config.fit_page_room;
    fitted_ = !fit_page_room_;

    // The channel lives in a world of its own: a script of the page, in any
    // of its frames, reaches it only through the relay, which serves the top
    // frame alone. WebKit does not say which frame posted a message.
    g_signal_connect(content_.get(),
                     (std::string("script-message-with-reply-received::") + channel_.name).c_str(),
                     G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content_.get(), channel_.name, channel_.world);
    add_top_frame_script(content_.get(), channel_.relay_script, channel_.world);
    add_top_frame_script(content_.get(), channel_.page_script, nullptr);

    view_ = new_web_view(context, content_.get());
    if (GdkRGBA background{}; !config.page_background.empty()) {
        if (gdk_rgba_parse(&background, config.page_background.c_str())) {
            webkit_web_view_set_background_color(view_, &background);
        } else {
            g_warning("window %s: not a colour: %s", label_.c_str(),
                      config.page_background.c_str());
        }
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
    hold_focus_in_page();
    if (fit_page_room_) {
        // Laid out while hidden at the size it will show at, so that the page
        // can be measured before the window first shows.
        GtkAllocation allocation{0, 0, config.size.width, config.size.height};
        gtk_widget_size_allocate(GTK_WIDGET(view_), &allocation);
        measuring_ = adopt(g_cancellable_new());
        g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    }
    const std::string start_page = asset_uri(config.start_page);
    webkit_web_view_load_uri(view_, start_page.c_str());
    restart_.emplace(view_, start_page);
    screen_reader_.emplace(view_);
    // The channel's world: one more world would cost the web process a global
    // object with its prototypes for a one-line script.
    motion_.emplace(view_, channel_.world);

    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), this);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), this);
    g_signal_connect_after(window, "show", G_CALLBACK(on_show), this);
    g_signal_connect_after(window, "hide", G_CALLBACK(on_hide), this);
}

Window::~Window() {
    detach();
}

void Window::detach() {
    if (std::exchange(detached_, true)) {
        return;
    }
    motion_.reset();
    screen_reader_.reset();
    restart_.reset();
    held_ = nullptr;
    if (fit_wait_ != 0) {
        g_source_remove(std::exchange(fit_wait_, 0));
    }
    if (measuring_) {
        g_cancellable_cancel(measuring_.get());
        g_signal_handlers_disconnect_by_data(view_, this);
    }
    // In the sandbox, the web process reaches its buses through a filter
    // that ends with this process: once the web process is gone, it cannot
    // warn (on the program's standard error) that they closed under it.
    webkit_web_view_terminate_web_process(view_);
    g_signal_handlers_disconnect_by_data(content_.get(), this);
    g_signal_handlers_disconnect_by_data(window_.get(), this);
    gtk_widget_destroy(GTK_WIDGET(window_.get()));
}

void Window::announce(const std::string& text) {
    announcer_.announce(text);
}

void Window::show() {
    if (hold_until_fitted([this] { show(); })) {
        return;
    }
    gtk_widget_show(GTK_WIDGET(window_.get()));
}

void Window::hide() {
    held_ = nullptr;
    gtk_widget_hide(GTK_WIDGET(window_.get()));
}

void Window::focus() {
    if (hold_until_fitted([this] { focus(); })) {
        return;
    }
    gtk_window_present(window_.get());
}

bool Window::has_focus() const {
    GtkWidget* widget = GTK_WIDGET(window_.get());
    if (!gtk_widget_get_mapped(widget)) {
        return false;
    }
    // The compositor's word is its "activated" state, and the keyboard focus
    // where the seat has a keyboard: after a switch of workspace a compositor
    // may take the keyboard away without saying "not activated" (GNOME Shell).
    const bool activated =
        (gdk_window_get_state(gtk_widget_get_window(widget)) & GDK_WINDOW_STATE_FOCUSED) != 0;
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
    const CPtr<GList, g_list_free> keyboards(
        seat != nullptr ? gdk_seat_get_slaves(seat, GDK_SEAT_CAPABILITY_KEYBOARD) : nullptr);
    return activated && (keyboards == nullptr || gtk_window_has_toplevel_focus(window_.get()));
}

void Window::present(std::string_view activation_token, std::uint32_t timestamp) {
    const std::string token(activation_token);
    if (hold_until_fitted([this, token, timestamp] { present(token, timestamp); })) {
        return;
    }
    GtkWidget* widget = GTK_WIDGET(window_.get());
    GdkDisplay* display = gtk_widget_get_display(widget);
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(display)) {
        // A window manager with focus-stealing prevention gives the focus
        // only for a user action newer than the user's last one elsewhere.
        // The toolkit's own guess is the last input this program received,
        // older than any click in another window since.
        gtk_widget_realize(widget);
        std::uint32_t time = timestamp != 0 ? timestamp : launch_time(token);
        if (time == 0) {
            time = gdk_x11_get_server_time(gtk_widget_get_window(widget));
        }
        if (!token.empty()) {
            // The startup id goes on the window, for the launcher's feedback.
            gdk_x11_display_set_startup_notification_id(display, token.c_str());
        }
        // A hidden window is mapped with that time as its user time; then,
        // shown, it is raised and asks for the focus with it (without a
        // window manager, by taking the focus itself).
        gdk_x11_window_set_user_time(gtk_widget_get_window(widget), time);
        gtk_widget_show(widget);
        gtk_window_present_with_time(window_.get(), time);
        if (!token.empty()) {
            gdk_notify_startup_complete_with_id(token.c_str());
        }
        return;
    }
#endif
#ifdef GDK_WINDOWING_WAYLAND
    // Without a token a Wayland compositor refuses to raise a window that is
    // already on screen (on another workspace, say); a window mapped anew
    // comes up in front where the user is.
    if (token.empty() && GDK_IS_WAYLAND_DISPLAY(display) && gtk_widget_get_mapped(widget) &&
        !has_focus()) {
        gtk_widget_hide(widget);
    }
#endif
    // Shown first, so that presenting it asks the desktop for the focus
    // (presenting a hidden window only maps it).
    gtk_widget_show(widget);
#ifdef GDK_WINDOWING_WAYLAND
    if (!token.empty() && GDK_IS_WAYLAND_DISPLAY(display)) {
        // The toolkit's focus request takes its token from the display and
        // hands it to xdg-activation (and asks for no token of its own).
        gdk_wayland_display_set_startup_notification_id(display, token.c_str());
    }
#endif
    gtk_window_present(window_.get());
    if (!token.empty()) {
        // Ends the launcher's busy feedback for this launch (compositors
        // that take startup ids rather than xdg-activation).
        gdk_notify_startup_complete_with_id(token.c_str());
    }
}

void Window::close() {
    emit(WindowEventKind::CloseRequested);
}

void Window::set_size(Size size) {
    gtk_window_resize(window_.get(), size.width, size.height);
}

bool Window::is_visible() const {
    return gtk_widget_get_visible(GTK_WIDGET(window_.get()));
}

std::string Window::title() const {
    const char* title = gtk_window_get_title(window_.get());
    return title != nullptr ? title : "";
}

Size Window::inner_size() const {
    Size size;
    gtk_window_get_size(window_.get(), &size.width, &size.height);
    return size;
}

// The web view is the window's focus widget, so that whenever the window has
// the keyboard focus its keys reach the page: without a focus widget GTK keeps
// them (a first Tab would move into the page, any other key is lost). The
// element focused inside the page is the page's own and stays as it was.
void Window::hold_focus_in_page() {
    if (gtk_window_get_focus(window_.get()) != GTK_WIDGET(view_)) {
        gtk_widget_grab_focus(GTK_WIDGET(view_));
    }
}

// A window that fits its page first shows at the page's height: what would
// show it waits until the page has been measured, at most 15 seconds.
bool Window::hold_until_fitted(std::function<void()> request) {
    if (fitted_) {
        return false;
    }
    if (held_) {
        held_ = [earlier = std::move(held_), request = std::move(request)] {
            earlier();
            request();
        };
    } else {
        held_ = std::move(request);
    }
    if (fit_wait_ == 0) {
        fit_wait_ = g_timeout_add(longest_fit_wait_ms, on_fit_wait_over, this);
    }
    fit_wanted_ = true;
    measure_page();
    return true;
}

void Window::release_held() {
    fitted_ = true;
    if (fit_wait_ != 0) {
        g_source_remove(std::exchange(fit_wait_, 0));
    }
    if (auto held = std::exchange(held_, nullptr)) {
        held();
    }
}

gboolean Window::on_fit_wait_over(gpointer self) {
    auto* window = static_cast<Window*>(self);
    window->fit_wait_ = 0;
    g_debug("the page of window %s was not measured in time; showing it at its size",
            window->label_.c_str());
    window->release_held();
    return G_SOURCE_REMOVE;
}

// Measured once, after the first load: later loads (after a web process
// ended) show the same page, and the user may have resized the window since.
void Window::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    if (event != WEBKIT_LOAD_FINISHED) {
        return;
    }
    auto* window = static_cast<Window*>(self);
    g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_load_changed), self);
    window->page_loaded_ = true;
    window->measure_page();
}

// Only once something would show the window: measuring has the web process
// style and lay out the whole page (about 0.4 MiB), which a window started
// hidden, perhaps never opened in the session, does not need until then.
void Window::measure_page() {
    if (!page_loaded_ || !fit_wanted_ || measure_started_) {
        return;
    }
    measure_started_ = true;
    const std::string script = page_height_script(*fit_page_room_);
    // In the channel's world, which the page's own scripts cannot reach
    // either: a world of its own would give the web process one more global
    // object with its prototypes (about 0.2 MiB) for a single script.
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, channel_.world, nullptr,
                                        measuring_.get(), on_page_measured, this);
}

void Window::on_page_measured(GObject* view, GAsyncResult* result, gpointer self) {
    GError* raw_error = nullptr;
    const GObjectPtr<JSCValue> value = adopt(
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &raw_error));
    const ErrorPtr error(raw_error);
    if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        return; // the window is gone
    }
    auto* window = static_cast<Window*>(self);
    if (error || !jsc_value_is_number(value.get())) {
        g_message("could not measure the page of window %s: %s", window->label_.c_str(),
                  error ? error->message : "not a number");
        window->release_held();
        return;
    }
    window->fit_to_page(jsc_value_to_double(value.get()));
    window->release_held();
}

void Window::fit_to_page(double page_ratio) {
    GtkWidget* widget = GTK_WIDGET(window_.get());
    int width = 0;
    int height = 0;
    gtk_window_get_size(window_.get(), &width, &height);
    const GdkRectangle area = work_area(widget);
    // The frame's own height (title bar, borders), where it is known yet.
    int frame = 0;
    if (GdkWindow* surface = gtk_widget_get_window(widget);
        surface != nullptr && gtk_widget_get_mapped(widget)) {
        GdkRectangle extents{};
        gdk_window_get_frame_extents(surface, &extents);
        frame = std::max(0, extents.height - gdk_window_get_height(surface));
    }
    const int fitted = fitted_height(height, gtk_widget_get_allocated_height(GTK_WIDGET(view_)),
                                     page_ratio, area.height - frame);
    g_debug("the page of window %s needs %.3f times its height: %d pixels high, not %d",
            label_.c_str(), page_ratio, fitted, height);
    if (fitted == height) {
        return;
    }
    gtk_window_resize(window_.get(), width, fitted);
    if (gtk_widget_get_mapped(widget) && centered_) {
        // Only when it showed before it was measured: centred anew.
        int x = 0;
        int y = 0;
        gtk_window_get_position(window_.get(), &x, &y);
        gtk_window_move(window_.get(), x, area.y + std::max(0, (area.height - fitted - frame) / 2));
    }
}

void Window::emit(WindowEventKind kind) {
    WindowEvent event(kind);
    on_event_(*this, event);
}

// The close is always taken over here: the application closes the window
// itself unless a handler prevented it.
gboolean Window::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<Window*>(self)->emit(WindowEventKind::CloseRequested);
    return TRUE;
}

gboolean Window::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<Window*>(self)->emit(WindowEventKind::Focused);
    return FALSE;
}

gboolean Window::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<Window*>(self)->emit(WindowEventKind::Unfocused);
    return FALSE;
}

void Window::on_show(GtkWidget*, gpointer self) {
    auto* window = static_cast<Window*>(self);
    window->hold_focus_in_page();
    window->emit(WindowEventKind::Shown);
}

void Window::on_hide(GtkWidget*, gpointer self) {
    static_cast<Window*>(self)->emit(WindowEventKind::Hidden);
}

gboolean Window::on_message(WebKitUserContentManager*, JSCValue* message,
                            WebKitScriptMessageReply* reply, gpointer self) {
    auto* window = static_cast<Window*>(self);
    window->channel_.on_message(*window, message, reply);
    return TRUE;
}

} // namespace krv::shell
