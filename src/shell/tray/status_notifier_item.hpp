#pragma once

// The icon's object on the session bus, as a StatusNotifierItem host reads
// it: org.kde.StatusNotifierItem at /StatusNotifierItem and its menu as
// com.canonical.dbusmenu at /MenuBar.

#include "base/gobject_ptr.hpp"
#include "shell/tray/choice_queue.hpp"
#include "shell/tray/dbus_menu.hpp"
#include "shell/tray/popup_menu.hpp"
#include "shell/tray/tray_icon.hpp"

#include <expected>
#include <gio/gio.h>
#include <memory>
#include <string>

namespace krv::shell::tray {

class StatusNotifierItem {
public:
    // `options.images` must have passed `check_image`. `popup` (null where
    // the display is not X11) outlives the item: it is what a left click
    // opens where the host leaves that click to the item.
    static std::expected<std::unique_ptr<StatusNotifierItem>, std::string>
    export_on(GDBusConnection* bus, const TrayIconOptions& options, ChoiceQueue& choices,
              PopupMenu* popup);
    ~StatusNotifierItem();
    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    // Sends Id and Menu, which a host needs before it shows the item, as
    // changed properties: called once a host has taken the registration.
    // GNOME's AppIndicator extension forgets both when it sees the item's
    // name appear, which under load comes after its first read of them;
    // reading them again then fails, and it drops the item or never shows
    // it. Sent after the registration's reply, they reach it after that
    // name's arrival and put them back.
    void announce_identity();

private:
    StatusNotifierItem(GDBusConnection* bus, const TrayIconOptions& options, ChoiceQueue& choices,
                       PopupMenu* popup);

    // Refuses a left click, and opens the pop-up unless the calling host
    // opens the menu itself on that refusal.
    void refuse_activate(GDBusMethodInvocation* invocation, const char* sender);
    static void on_caller_known(GObject* bus, GAsyncResult* result, gpointer self);

    static GVariant* get_property(GDBusConnection*, const char* sender, const char* path,
                                  const char* interface, const char* name, GError** error,
                                  gpointer self);
    static void call_method(GDBusConnection*, const char* sender, const char* path,
                            const char* interface, const char* method, GVariant* parameters,
                            GDBusMethodInvocation* invocation, gpointer self);

    GObjectPtr<GDBusConnection> bus_;
    CPtr<GVariant, g_variant_unref> properties_;
    ChoiceQueue& choices_;
    PopupMenu* popup_;
    // The latest left click waiting for who the caller is.
    GObjectPtr<GCancellable> asking_;
    guint registration_ = 0;
    // Exported once the item is, so that a failed export leaves nothing behind.
    std::unique_ptr<DbusMenu> menu_;
};

} // namespace krv::shell::tray
