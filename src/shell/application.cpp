#include "shell/application.hpp"

#include "base/activation_token.hpp"
#include "base/main_loop.hpp"
#include "base/rgba_pixbuf.hpp"
#include "shell/bridge/script_bridge.hpp"
#include "shell/bridge/window_section.hpp"
#include "shell/engine_settings.hpp"
#include "shell/web_sandbox.hpp"
#include "shell/window/asset_scheme.hpp"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <cstdlib>
#include <set>
#include <utility>

namespace krv::shell {
namespace {

// Every window of the program gets the whole set; the window manager, the
// task switcher and the dock each pick the size they draw.
void set_default_window_icons(const std::vector<Icon>& icons) {
    std::vector<GObjectPtr<GdkPixbuf>> pixbufs;
    CPtr<GList, g_list_free> list;
    for (const Icon& icon : icons) {
        pixbufs.push_back(rgba_pixbuf(icon.width, icon.height, icon.rgba));
        list.reset(g_list_append(list.release(), pixbufs.back().get()));
    }
    // GTK keeps its own references to the pixbufs.
    gtk_window_set_default_icon_list(list.get());
}

std::expected<void, std::string> check(const AppConfig& config) {
    if (config.assets == nullptr) {
        return std::unexpected("the configuration has no asset table");
    }
    if (config.window.label.empty()) {
        return std::unexpected("the window has no label");
    }
    if (!has_asset(config.assets, config.window.start_page)) {
        return std::unexpected("start page `" + config.window.start_page +
                               "` is not among the assets");
    }
    if (config.icons.empty()) {
        return std::unexpected("the configuration has no icon");
    }
    for (const Icon& icon : config.icons) {
        if (icon.width <= 0 || icon.height <= 0 ||
            icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) {
            return std::unexpected("the icon of " + std::to_string(icon.width) + "x" +
                                   std::to_string(icon.height) +
                                   " is not width * height RGBA pixels");
        }
    }
    return {};
}

// The application's identity, as the page asks for it.
ScriptSection app_section(const Identity& identity) {
    const auto query = [&identity](std::string name, const std::string& value) {
        return ScriptOperation{
            std::move(name), "app:default",
            [value](OperationContext&, const nlohmann::json&) { return OperationResult(value); }};
    };
    return {"app",
            {query("getName", identity.name), query("getVersion", identity.version),
             query("getIdentifier", identity.identifier)}};
}

// The program's sections sit beside the shell's own in the page's bridge
// object, as does `core`.
std::expected<std::vector<ScriptSection>, std::string>
all_sections(const Identity& identity, std::vector<ScriptSection> extra) {
    std::vector<ScriptSection> sections = {app_section(identity), window_section()};
    std::set<std::string> taken{"core"};
    for (const ScriptSection& section : sections) {
        taken.insert(section.name);
    }
    for (ScriptSection& section : extra) {
        if (section.name.empty() || !taken.insert(section.name).second) {
            return std::unexpected("script section `" + section.name + "` is empty or taken");
        }
        sections.push_back(std::move(section));
    }
    return sections;
}

// Where the token of the latest request from the bus waits for its
// "activate" signal.
constexpr char token_key[] = "krv-activation-token";

// Launchers on Wayland give an xdg-activation token, and often the same text
// as the startup id; on X11 only the startup id. Both come from another
// program: one that is not an acceptable token is dropped.
std::string token_from(GVariant* platform_data) {
    for (const char* key : {"activation-token", "desktop-startup-id"}) {
        const char* token = nullptr;
        if (!g_variant_lookup(platform_data, key, "&s", &token) || *token == '\0') {
            continue;
        }
        if (base::is_acceptable_activation_token(token)) {
            return token;
        }
        g_debug("dropped the %s of an activation request: not up to %zu bytes of printable ASCII",
                key, base::max_activation_token_length);
    }
    return {};
}

// GLib's application, which keeps the token of each request from the bus
// for its "activate" signal.
struct AgentApplication {
    GApplication parent;
};

struct AgentApplicationClass {
    GApplicationClass parent_class;
};

G_DEFINE_TYPE(AgentApplication, agent_application, G_TYPE_APPLICATION)

void agent_application_init(AgentApplication*) {}

void agent_application_class_init(AgentApplicationClass* type) {
    G_APPLICATION_CLASS(type)->before_emit = [](GApplication* self, GVariant* platform_data) {
        g_object_set_data_full(G_OBJECT(self), token_key,
                               g_strdup(token_from(platform_data).c_str()), g_free);
        G_APPLICATION_CLASS(agent_application_parent_class)->before_emit(self, platform_data);
    };
}

// GNOME Shell finds the application of a window, and through it the actions
// its "Quit" runs, in properties of the window: on X11 the _GTK_* properties,
// on Wayland those of its gtk-shell surface. GtkApplication sets them on its
// windows as they are realized; this program's application is GLib's (see
// process_application), so it sets them the same way.
void set_application_properties(GtkWidget* widget, GApplication* application) {
    GDBusConnection* bus = g_application_get_dbus_connection(application);
    if (bus == nullptr) {
        return; // not on a bus: nothing to find it by
    }
    GdkWindow* surface = gtk_widget_get_window(widget);
    const char* identifier = g_application_get_application_id(application);
    const char* path = g_application_get_dbus_object_path(application);
    const char* unique_name = g_dbus_connection_get_unique_name(bus);
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_WINDOW(surface)) {
        gdk_x11_window_set_utf8_property(surface, "_GTK_APPLICATION_ID", identifier);
        gdk_x11_window_set_utf8_property(surface, "_GTK_UNIQUE_BUS_NAME", unique_name);
        gdk_x11_window_set_utf8_property(surface, "_GTK_APPLICATION_OBJECT_PATH", path);
    }
#endif
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_WINDOW(surface)) {
        gdk_wayland_window_set_dbus_properties_libgtk_only(surface, identifier, nullptr, nullptr,
                                                           nullptr, path, unique_name);
    }
#endif
}

void tie_to_application(GtkWindow* window, GApplication* application) {
    g_signal_connect_after(window, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                               set_application_properties(widget, G_APPLICATION(data));
                           }),
                           application);
    if (gtk_widget_get_realized(GTK_WIDGET(window))) {
        set_application_properties(GTK_WIDGET(window), application);
    }
}

bool name_has_owner(const std::string& name) {
    const GObjectPtr<GDBusConnection> bus =
        adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus) {
        return false;
    }
    const CPtr<GVariant, g_variant_unref> reply(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply.get(), "(b)", &owned);
    }
    return owned;
}

// The App whose handlers the process's application serves.
App* serving = nullptr;

// The application is GLib's, not GTK's: GtkApplication's start-up looks for
// a session manager and, finding none (anywhere but GNOME and Xfce), makes a
// proxy for the desktop portal's Inhibit interface, which has the bus start
// xdg-desktop-portal and its back ends for nothing this program uses. No
// flag or order of calls avoids it. GApplication owns the name and answers
// org.freedesktop.Application and org.gtk.Actions alike; the window
// properties by which desktops tie a window to it are set by
// tie_to_application.
//
// Once registered, it holds its name until the process ends, so every App of
// the process (tests make several, one after another) is served by the same
// one, made and registered with the first. With a session bus it owns its
// identifier there; without one it runs all the same, unreachable from
// outside. Where another program holds the name (this copy holds the
// instance lock, so it is no copy of ours), it runs as an application that
// claims no name.
std::expected<GApplication*, std::string> process_application(const std::string& identifier) {
    static GApplication* application = nullptr;
    if (application != nullptr) {
        if (identifier != g_application_get_application_id(application)) {
            return std::unexpected("this process is already the application `" +
                                   std::string(g_application_get_application_id(application)) +
                                   "`");
        }
        return application;
    }
    GApplicationFlags flags = G_APPLICATION_DEFAULT_FLAGS;
    if (name_has_owner(identifier)) {
        g_warning("%s is held on the session bus by another program: desktops cannot reach "
                  "this copy by that name",
                  identifier.c_str());
        flags = G_APPLICATION_NON_UNIQUE;
    }
    auto* made = G_APPLICATION(g_object_new(agent_application_get_type(), "application-id",
                                            identifier.c_str(), "flags", flags, nullptr));
    const GObjectPtr<GSimpleAction> quit = adopt(g_simple_action_new("quit", nullptr));
    g_signal_connect(quit.get(), "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer) {
                         if (serving != nullptr) {
                             serving->quit();
                         }
                     }),
                     nullptr);
    g_action_map_add_action(G_ACTION_MAP(made), G_ACTION(quit.get()));
    g_signal_connect(made, "activate", G_CALLBACK(+[](GApplication* self, gpointer) {
                         const char* token =
                             static_cast<const char*>(g_object_get_data(G_OBJECT(self), token_key));
                         const std::string activation_token(token != nullptr ? token : "");
                         g_object_set_data(G_OBJECT(self), token_key, nullptr);
                         g_debug("activated over the session bus (%s)",
                                 activation_token.empty() ? "without a token" : "with a token");
                         if (serving != nullptr) {
                             serving->activate(activation_token);
                         }
                     }),
                     nullptr);
    g_signal_connect(made, "name-lost", G_CALLBACK(+[](GApplication* self, gpointer) -> gboolean {
                         g_warning("lost %s on the session bus: desktops cannot reach this copy "
                                   "by that name",
                                   g_application_get_application_id(self));
                         return TRUE; // runs on, unreachable by name
                     }),
                     nullptr);
    GError* raw_error = nullptr;
    if (!g_application_register(made, nullptr, &raw_error)) {
        const ErrorPtr error(raw_error);
        g_object_unref(made);
        return std::unexpected(std::string("cannot register the application: ") +
                               (error ? error->message : "refused"));
    }
    if (GDBusConnection* bus = g_application_get_dbus_connection(made)) {
        g_debug("answers on the session bus as %s (%s)", identifier.c_str(),
                g_dbus_connection_get_unique_name(bus));
    }
    application = made; // for the rest of the process
    return application;
}

// The first page loaded ends start-up: what start-up freed goes back.
void on_first_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) {
        return;
    }
    g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_first_load), nullptr);
    release_free_heap_pages();
}

} // namespace

std::expected<std::unique_ptr<App>, std::string> App::create(AppConfig config,
                                                             AppHandlers handlers) {
    if (auto valid = check(config); !valid) {
        return std::unexpected(valid.error());
    }
    if (!g_application_id_is_valid(config.identity.identifier.c_str())) {
        return std::unexpected("`" + config.identity.identifier +
                               "` is not an application identifier");
    }
    auto sections = all_sections(config.identity, std::move(handlers.sections));
    if (!sections) {
        return std::unexpected(sections.error());
    }
    handlers.sections = std::move(*sections);
    // The name is read as the display opens (the Wayland application id);
    // the class, which GTK sets from the name as it starts, when each window
    // is made (X11's WM_CLASS): both the identifier itself.
    g_set_prgname(config.identity.identifier.c_str());
    if (!gtk_init_check(nullptr, nullptr)) {
        return std::unexpected("cannot open a display (DISPLAY or WAYLAND_DISPLAY)");
    }
    gdk_set_program_class(config.identity.identifier.c_str());
    auto application = process_application(config.identity.identifier);
    if (!application) {
        return std::unexpected(application.error());
    }
    std::unique_ptr<App> app(new App(std::move(config), std::move(handlers), *application));
    app->create_window();
    serving = app.get();
    return app;
}

App::App(AppConfig config, AppHandlers handlers, GApplication* application)
    : config_(std::move(config)), handlers_(std::move(handlers)), application_(application),
      context_(new_lean_web_context()) {
    sandbox_web_processes_where_possible(context_.get());
    keep_off_the_network(context_.get());
    register_asset_scheme(context_.get(), config_.assets);
    set_default_window_icons(config_.icons);
}

App::~App() {
    if (serving == this) {
        serving = nullptr;
    }
}

void App::create_window() {
    ScriptBridge bridge(handlers_.sections, handlers_.commands, config_.grant);
    PageChannel channel{
        .name = bridge_channel,
        .world = bridge_world,
        .relay_script = ScriptBridge::relay_script(),
        .page_script = bridge.user_script(),
        .on_message =
            [bridge = std::move(bridge)](Window& window, JSCValue* message,
                                         WebKitScriptMessageReply* reply) {
                bridge.answer({&window}, message, reply);
            },
    };
    window_ = std::make_unique<Window>(
        config_.window, context_.get(), std::move(channel),
        [this](Window& window, WindowEvent& event) { dispatch(window, event); });
    tie_to_application(window_->gtk_window(), application_);
    g_signal_connect(window_->web_view(), "load-changed", G_CALLBACK(on_first_load), nullptr);
}

std::expected<void, std::string> App::add_tray_icon(TrayIconOptions options,
                                                    MenuEventHandler listener) {
    options.on_choice = [this](const MenuChoice& choice) {
        for (const MenuEventHandler& handler : menu_listeners_) {
            handler(*this, choice);
        }
    };
    auto icon = TrayIcon::create(std::move(options));
    if (!icon) {
        return std::unexpected(std::move(icon.error()));
    }
    tray_icons_.push_back(std::move(*icon));
    menu_listeners_.push_back(std::move(listener));
    return {};
}

void App::clean_up_and_end(int status) {
    tray_icons_.clear();
    window_.reset();
    std::exit(status);
}

std::expected<void, std::string> App::exit(int status) {
    if (loop_ended_) {
        return std::unexpected("the event loop has already ended");
    }
    exit_status_ = status;
    if (loop_) {
        g_main_loop_quit(loop_.get());
    }
    return {};
}

int App::run() {
    if (handlers_.setup) {
        if (auto ready = handlers_.setup(*this); !ready) {
            loop_ended_ = true;
            g_warning("Failed to setup app: %s", ready.error().c_str());
            return 1;
        }
    }
    if (!exit_status_) {
        loop_.reset(g_main_loop_new(nullptr, FALSE));
        g_main_loop_run(loop_.get());
    }
    loop_ended_ = true;
    return *exit_status_;
}

void App::dispatch(Window& window, WindowEvent& event) {
    if (handlers_.on_window_event) {
        handlers_.on_window_event(window, event);
    }
    if (event.kind() == WindowEventKind::CloseRequested && !event.close_prevented()) {
        close_window();
    }
}

void App::activate(std::string_view activation_token) {
    if (handlers_.on_activate) {
        handlers_.on_activate(*this, activation_token);
    }
}

// The desktop's "Quit" (GNOME Shell's application menu) ends the program as
// its own tray menu does.
void App::quit() {
    g_debug("asked over the session bus to quit");
    if (!exit(0)) {
        clean_up_and_end(0);
    }
}

// The window disappears at once; its object is deleted once the signal
// emission that may have led here has unwound.
void App::close_window() {
    if (!window_) {
        return;
    }
    window_->detach();
    base::post_to_main_loop([window = std::move(window_)] {});
}

} // namespace krv::shell
