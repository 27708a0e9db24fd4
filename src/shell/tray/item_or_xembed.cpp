/*
 * Keeps a tray icon visible by exporting a StatusNotifierItem and falling back to the XEmbed icon
 * when no watcher holds its registration. The name-owner and watcher callbacks set `name_owned_`
 * and `watcher_present_`, and then each calls update_registration. That method cancels any call in
 * flight and starts a RegisterStatusNotifierItem call only when both flags are true. on_registered
 * then either drops the XEmbed icon and announces the item's Id and Menu, or shows the XEmbed icon
 * on refusal.
 */
#include "shell/tray/item_or_xembed.hpp"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <unistd.h>

namespace krv::shell::tray {

namespace {

constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";

// Unique on the bus: the process id, then a count of this process's icons.
std::string next_service_name() {
    static unsigned icons = 0;
    // Pre-increment makes the first suffix 1: process 4321 gets names ending 4321-1, then 4321-2.
    return "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++icons);
}

// XEmbed trays embed X windows, and a pop-up menu goes where the program
// says only on X11: neither on a Wayland display.
bool display_is_x11() {
#ifdef GDK_WINDOWING_X11
    return GDK_IS_X11_DISPLAY(gdk_display_get_default());
#else
    return false;
#endif
}

// Cancelling makes a pending reply arrive as G_IO_ERROR_CANCELLED, which on_registered ignores
// without touching its presence; reset drops this side's reference.
void cancel(GObjectPtr<GCancellable>& cancellable) {
    if (cancellable) {
        g_cancellable_cancel(cancellable.get());
    }
    cancellable.reset();
}

} // namespace

ItemOrXembed::ItemOrXembed(TrayIconOptions options)
    : choices_(std::move(options.on_choice)), options_(std::move(options)),
      service_name_(next_service_name()) {
    // The XEmbed icon may be made long after the caller's bytes are gone.
    pixels_.reserve(options_.images.size());
    for (TrayImage& image : options_.images) {
        // Each image's `rgba` is set to refer to a copy held in `pixels_`, which lives as long as
        // `options_`.
        image.rgba = pixels_.emplace_back(image.rgba.begin(), image.rgba.end());
    }
    // The pop-up is made only on X11; without it show_xembed shows nothing and the item opens no
    // pop-up of its own.
    if (display_is_x11()) {
        popup_ = std::make_unique<PopupMenu>(options_.menu, choices_);
    }
}

std::expected<std::unique_ptr<ItemOrXembed>, std::string>
ItemOrXembed::start(TrayIconOptions options) {
    std::unique_ptr<ItemOrXembed> presence(new ItemOrXembed(std::move(options)));
    GError* raw_error = nullptr;
    presence->bus_ = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
    if (!presence->bus_) {
        // No session bus, so no StatusNotifierItem host either.
        const ErrorPtr error(raw_error);
        g_debug("no session bus for the tray icon: %s", error->message);
        // Without a bus no item is exported, so the XEmbed icon is the only one, and start still
        // succeeds.
        presence->show_xembed();
        return presence;
    }
    auto item = StatusNotifierItem::export_on(presence->bus_.get(), presence->options_,
                                              presence->choices_, presence->popup_.get());
    if (!item) {
        // A failed export of the item's object path is the only failure start reports.
        return std::unexpected(item.error());
    }
    presence->item_ = std::move(*item);
    ItemOrXembed* self = presence.get();
    // Both callbacks get the raw pointer; the destructor unowns the name and unwatches the watcher
    // so no later callback reaches a destroyed object.
    self->name_owner_ = g_bus_own_name_on_connection(
        self->bus_.get(), self->service_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
        &ItemOrXembed::on_name_acquired, &ItemOrXembed::on_name_lost, self, nullptr);
    self->watcher_watch_ = g_bus_watch_name_on_connection(
        self->bus_.get(), watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
        &ItemOrXembed::on_watcher_appeared, &ItemOrXembed::on_watcher_vanished, self, nullptr);
    return presence;
}

ItemOrXembed::~ItemOrXembed() {
    // Cancelled first so the pending registration reply takes the cancelled path and leaves this
    // object alone.
    cancel(registering_);
    if (watcher_watch_ != 0) {
        g_bus_unwatch_name(watcher_watch_);
    }
    if (name_owner_ != 0) {
        g_bus_unown_name(name_owner_);
    }
}

void ItemOrXembed::show_xembed() {
    // Called on every loss; an icon already shown is kept rather than rebuilt.
    if (xembed_) {
        return;
    }
    if (!popup_) {
        g_message("no tray host, and no XEmbed tray off X11: no tray icon until a tray host "
                  "appears");
        return;
    }
    g_debug("no tray host: showing the XEmbed tray icon");
    xembed_ = std::make_unique<XEmbedIcon>(options_, *popup_);
}

void ItemOrXembed::update_registration() {
    cancel(registering_);
    if (!name_owned_ || !watcher_present_) {
        return;
    }
    registering_ = adopt(g_cancellable_new());
    g_dbus_connection_call(
        bus_.get(), watcher_name, "/StatusNotifierWatcher", watcher_name,
        "RegisterStatusNotifierItem", g_variant_new("(s)", service_name_.c_str()), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, registering_.get(), &ItemOrXembed::on_registered, this);
}

void ItemOrXembed::on_registered(GObject* bus, GAsyncResult* result, gpointer data) {
    GError* raw_error = nullptr;
    auto reply = CPtr<GVariant, g_variant_unref>(
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &raw_error));
    const ErrorPtr error(raw_error);
    // A cancelled call may outlive its presence: leave `data` alone.
    if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        return;
    }
    auto* self = static_cast<ItemOrXembed*>(data);
    self->registering_.reset();
    if (error) {
        g_warning("the tray host refused the tray icon: %s", error->message);
        self->show_xembed();
    } else {
        g_debug("the tray icon is registered with the tray host");
        // On success the XEmbed icon, if any, is destroyed, since the host now shows the item.
        self->item_->announce_identity();
        self->xembed_.reset();
    }
}

void ItemOrXembed::on_name_acquired(GDBusConnection*, const char*, gpointer data) {
    auto* self = static_cast<ItemOrXembed*>(data);
    self->name_owned_ = true;
    self->update_registration();
}

void ItemOrXembed::on_name_lost(GDBusConnection*, const char*, gpointer data) {
    auto* self = static_cast<ItemOrXembed*>(data);
    self->name_owned_ = false;
    self->update_registration();
    // Without the name no watcher can reach the item, so the XEmbed icon is shown at once.
    self->show_xembed();
}

void ItemOrXembed::on_watcher_appeared(GDBusConnection*, const char*, const char*, gpointer data) {
    auto* self = static_cast<ItemOrXembed*>(data);
    self->watcher_present_ = true;
    self->update_registration();
}

void ItemOrXembed::on_watcher_vanished(GDBusConnection*, const char*, gpointer data) {
    auto* self = static_cast<ItemOrXembed*>(data);
    // A vanished call can come before any appearance when no watcher exists at start; nothing is
    // logged then.
    if (self->watcher_present_) {
        g_debug("the tray host went away");
    }
    self->watcher_present_ = false;
    self->update_registration();
    self->show_xembed();
}

} // namespace krv::shell::tray
