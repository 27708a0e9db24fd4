#pragma once

// The title bar in the desktop's colour scheme. Desktops say whether the user
// prefers dark or light through the Settings portal on the session bus
// (org.freedesktop.appearance `color-scheme`); the toolkit's dark variant
// (`gtk-application-prefer-dark-theme`) follows it, read at start and on every
// change. The portal is never started for this: where it does not run, the
// title bar keeps the toolkit's own choice until a portal appears.

#include "base/gobject_ptr.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <optional>

namespace krv::shell {

// Whether a `color-scheme` value asks for the dark variant: 1 (prefers dark)
// does, 0 (no preference) and 2 (prefers light) do not. Nothing for a value
// that is not a number of the portal's type. Variants around the value are
// taken off: the portal's older Read method wraps it in one more.
std::optional<bool> prefers_dark(GVariant* value);

// What a SettingChanged signal's parameters (namespace, key, value) say
// about the dark variant; nothing for any other setting.
std::optional<bool> dark_preference_changed(GVariant* parameters);

class ColourSchemeWatch {
public:
    // Follows the preference for the toolkit settings `settings` (those of
    // the window's screen, which outlive the watch).
    explicit ColourSchemeWatch(GtkSettings* settings);
    ~ColourSchemeWatch();
    ColourSchemeWatch(const ColourSchemeWatch&) = delete;
    ColourSchemeWatch& operator=(const ColourSchemeWatch&) = delete;

private:
    static void on_proxy(GObject*, GAsyncResult* result, gpointer self);
    static void on_owner(GObject*, GParamSpec*, gpointer self);
    static void on_signal(GDBusProxy*, gchar* sender, gchar* signal, GVariant* parameters,
                          gpointer self);
    static void on_read_one(GObject* proxy, GAsyncResult* result, gpointer self);
    static void on_read(GObject* proxy, GAsyncResult* result, gpointer self);
    static void answered(GVariant* reply, const GError* error, gpointer self);
    // Asks the portal now running for the preference.
    void read(const char* method, GAsyncReadyCallback done);
    void apply(bool dark);

    GtkSettings* settings_;
    GObjectPtr<GCancellable> cancellable_;
    GObjectPtr<GDBusProxy> portal_;
};

} // namespace krv::shell
