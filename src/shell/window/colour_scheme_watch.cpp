/*
 * Follows the desktop portal's color-scheme setting and sets GTK's prefer-dark-theme to match. The
 * constructor starts an asynchronous proxy. Once the proxy exists, the watch reads the value each
 * time the portal's name gains an owner, steps down from ReadOne to Read on older portals, and
 * applies every SettingChanged signal for the same key. All calls share one cancellable, which the
 * destructor cancels, so replies that arrive later end as cancelled errors.
 */
#include "shell/window/colour_scheme_watch.hpp"

#include <string_view>

namespace krv::shell {
namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* settings_interface = "org.freedesktop.portal.Settings";
constexpr std::string_view appearance = "org.freedesktop.appearance";
constexpr std::string_view colour_scheme = "color-scheme";
// The portal's value for a dark preference; any other number counts as not dark.
constexpr guint32 prefer_dark = 1;

} // namespace

// Read answers with the value wrapped in one more variant than ReadOne does, so every variant
// layer is peeled off before the type test; a value that is not a uint32 gives nothing.
std::optional<bool> prefers_dark(GVariant* value) {
    // The extra reference lets reset drop each layer as it is replaced, including the caller's
    // value on the first swap.
    CPtr<GVariant, g_variant_unref> inner(g_variant_ref(value));
    while (g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_VARIANT)) {
        inner.reset(g_variant_get_variant(inner.get()));
    }
    if (!g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_UINT32)) {
        return std::nullopt;
    }
    return g_variant_get_uint32(inner.get()) == prefer_dark;
}

std::optional<bool> dark_preference_changed(GVariant* parameters) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) {
        return std::nullopt;
    }
    const char* name_space = nullptr;
    const char* key = nullptr;
    GVariant* raw_value = nullptr;
    // The two strings point into parameters; only the variant is a new reference, and value owns
    // it from here on.
    g_variant_get(parameters, "(&s&sv)", &name_space, &key, &raw_value);
    const CPtr<GVariant, g_variant_unref> value(raw_value);
    // Comparing against string_view compares the text, not the pointers.
    if (name_space != appearance || key != colour_scheme) {
        return std::nullopt;
    }
    return prefers_dark(value.get());
}

ColourSchemeWatch::ColourSchemeWatch(GtkSettings* settings)
    : settings_(settings), cancellable_(adopt(g_cancellable_new())) {
    // The proxy follows the portal's name without starting its owner: the
    // portal and its helpers weigh more than this program's window.
    g_dbus_proxy_new_for_bus(G_BUS_TYPE_SESSION,
                             GDBusProxyFlags(G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START |
                                             G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES),
                             nullptr, portal_name, portal_path, settings_interface,
                             cancellable_.get(), on_proxy, this);
}

ColourSchemeWatch::~ColourSchemeWatch() {
    // Cancelling fails both a pending proxy creation and any read in flight; their callbacks then
    // return on the cancelled error.
    g_cancellable_cancel(cancellable_.get());
    if (portal_) {
        // Disconnects on_signal and on_owner, so the proxy cannot call into the freed watch.
        g_signal_handlers_disconnect_by_data(portal_.get(), this);
    }
}

void ColourSchemeWatch::on_proxy(GObject*, GAsyncResult* result, gpointer self) {
    GError* raw_error = nullptr;
    GDBusProxy* proxy = g_dbus_proxy_new_for_bus_finish(result, &raw_error);
    const ErrorPtr error(raw_error);
    if (proxy == nullptr) {
        // Cancellation comes only from the destructor, so it is not worth a message.
        if (!g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            g_debug("the desktop's colour scheme is not followed: %s", error->message);
        }
        return;
    }
    auto& watch = *static_cast<ColourSchemeWatch*>(self);
    watch.portal_ = adopt(proxy);
    g_signal_connect(proxy, "g-signal", G_CALLBACK(on_signal), self);
    g_signal_connect(proxy, "notify::g-name-owner", G_CALLBACK(on_owner), self);
    // Run by hand once, because the notify fires only when the owner changes later.
    on_owner(G_OBJECT(proxy), nullptr, self);
}

// At start and whenever a portal takes the name (one started later, or
// restarted): it is asked afresh, and its signals come from the new owner.
void ColourSchemeWatch::on_owner(GObject*, GParamSpec*, gpointer self) {
    auto& watch = *static_cast<ColourSchemeWatch*>(self);
    const CharPtr owner(g_dbus_proxy_get_name_owner(watch.portal_.get()));
    if (!owner) {
        g_debug("no desktop portal runs: the title bar keeps its colours");
        return;
    }
    // ReadOne is tried first; on_read_one steps down to Read when the portal lacks it.
    watch.read("ReadOne", on_read_one);
}

void ColourSchemeWatch::read(const char* method, GAsyncReadyCallback done) {
    g_dbus_proxy_call(portal_.get(), method,
                      g_variant_new("(ss)", appearance.data(), colour_scheme.data()),
                      G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancellable_.get(), done, this);
}

void ColourSchemeWatch::on_read_one(GObject* proxy, GAsyncResult* result, gpointer self) {
    GError* raw_error = nullptr;
    const CPtr<GVariant, g_variant_unref> reply(
        g_dbus_proxy_call_finish(G_DBUS_PROXY(proxy), result, &raw_error));
    const ErrorPtr error(raw_error);
    if (g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) {
        // Portals before version 2 have only Read.
        static_cast<ColourSchemeWatch*>(self)->read("Read", on_read);
        return;
    }
    // Any other error, including a cancelled one, goes to answered along with the reply.
    answered(reply.get(), error.get(), self);
}

void ColourSchemeWatch::on_read(GObject* proxy, GAsyncResult* result, gpointer self) {
    GError* raw_error = nullptr;
    const CPtr<GVariant, g_variant_unref> reply(
        g_dbus_proxy_call_finish(G_DBUS_PROXY(proxy), result, &raw_error));
    const ErrorPtr error(raw_error);
    answered(reply.get(), error.get(), self);
}

void ColourSchemeWatch::answered(GVariant* reply, const GError* error, gpointer self) {
    if (error != nullptr) {
        // A cancelled call outlived its watch.
        if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            g_debug("the desktop portal did not give its colour scheme: %s", error->message);
        }
        return;
    }
    std::optional<bool> dark;
    // A reply of any other shape leaves dark empty and is printed below.
    if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(v)"))) {
        const CPtr<GVariant, g_variant_unref> value(g_variant_get_child_value(reply, 0));
        dark = prefers_dark(value.get());
    }
    if (dark) {
        static_cast<ColourSchemeWatch*>(self)->apply(*dark);
    } else {
        const CharPtr text(g_variant_print(reply, TRUE));
        g_debug("the desktop portal's colour scheme is not one: %s", text.get());
    }
}

void ColourSchemeWatch::on_signal(GDBusProxy*, gchar*, gchar* signal, GVariant* parameters,
                                  gpointer self) {
    // Other signals of the Settings interface are ignored.
    if (std::string_view(signal) != "SettingChanged") {
        return;
    }
    // A change to another namespace or key, or a value that is not a uint32, yields nothing and
    // leaves the setting as it is.
    if (const auto dark = dark_preference_changed(parameters)) {
        static_cast<ColourSchemeWatch*>(self)->apply(*dark);
    }
}

void ColourSchemeWatch::apply(bool dark) {
    g_debug("the desktop prefers %s colours: the title bar follows", dark ? "dark" : "light");
    // The cast matters because g_object_set reads a boolean property through varargs as a
    // gboolean-sized int.
    g_object_set(settings_, "gtk-application-prefer-dark-theme", gboolean(dark), nullptr);
}

} // namespace krv::shell
