#pragma once

// Where the tray icon is shown. With a session bus, the StatusNotifierItem is
// exported under its own well-known name for the icon's whole life, and is
// registered with every org.kde.StatusNotifierWatcher that appears (at once,
// later, or again after a restart). Whenever no watcher holds the
// registration, or there is no session bus, the XEmbed icon is shown instead.

#include "base/gobject_ptr.hpp"
#include "shell/tray/choice_queue.hpp"
#include "shell/tray/popup_menu.hpp"
#include "shell/tray/status_notifier_item.hpp"
#include "shell/tray/tray_icon.hpp"
#include "shell/tray/xembed_icon.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace krv::shell::tray {

class ItemOrXembed {
public:
    // `options` must have been checked: images, texts, display.
    static std::expected<std::unique_ptr<ItemOrXembed>, std::string> start(TrayIconOptions options);
    ~ItemOrXembed();
    ItemOrXembed(const ItemOrXembed&) = delete;
    ItemOrXembed& operator=(const ItemOrXembed&) = delete;

private:
    explicit ItemOrXembed(TrayIconOptions options);

    // Registers with the watcher when there is one and the name is ours;
    // either way drops a registration still under way.
    void update_registration();
    void show_xembed();

    static void on_name_acquired(GDBusConnection*, const char* name, gpointer self);
    static void on_name_lost(GDBusConnection*, const char* name, gpointer self);
    static void on_watcher_appeared(GDBusConnection*, const char* name, const char* owner,
                                    gpointer self);
    static void on_watcher_vanished(GDBusConnection*, const char* name, gpointer self);
    static void on_registered(GObject* bus, GAsyncResult* result, gpointer self);

    // Declared first, destroyed last: every other member posts into it.
    ChoiceQueue choices_;
    std::vector<std::vector<std::uint8_t>> pixels_;
    TrayIconOptions options_;
    std::string service_name_;
    // On X11 only: the XEmbed icon's menu, and the item's for hosts that
    // leave a left click to the item. Outlives both.
    std::unique_ptr<PopupMenu> popup_;
    GObjectPtr<GDBusConnection> bus_;
    std::unique_ptr<StatusNotifierItem> item_;
    guint name_owner_ = 0;
    guint watcher_watch_ = 0;
    bool name_owned_ = false;
    bool watcher_present_ = false;
    GObjectPtr<GCancellable> registering_;
    std::unique_ptr<XEmbedIcon> xembed_;
};

} // namespace krv::shell::tray
