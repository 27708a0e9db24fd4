#pragma once

// An icon in the system tray with a menu. On the session bus it is a
// StatusNotifierItem with its menu exported over D-Bus, which KDE, XFCE,
// GNOME's AppIndicator extension, waybar and others host; while no host is
// there (no org.kde.StatusNotifierWatcher, or no session bus at all) it is an
// XEmbed tray icon instead, and it moves between the two as hosts come and go.
// Everything runs on the main thread, under a running GLib main loop.

#include "shell/tray/menu.hpp"
#include "shell/tray/tray_image.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace krv::shell {

struct TrayIconOptions {
    // The same picture at one or more sizes, each shown in its own colours;
    // trays draw the size that fits. Copied, so the bytes need not outlive
    // creation.
    std::vector<TrayImage> images;
    // The installed icon of the same picture in the icon theme, offered to
    // hosts that prefer a themed icon while the theme holds it.
    std::string icon_name{};
    std::string tooltip{};
    // The name trays list the icon under; the tooltip when none is given.
    std::optional<std::string> title{};
    Menu menu{};
    // A left click on the icon opens the menu; otherwise it does nothing.
    bool menu_on_left_click = true;
    // Receives the id of every item chosen in the menu, on the main thread,
    // from the main loop (so it may destroy the icon).
    MenuChoiceHandler on_choice{};
};

namespace tray {
class ItemOrXembed;
}

class TrayIcon {
public:
    // Needs GTK initialised on a display. Fails when there is none, when there
    // is no image or one is not width * height RGBA pixels, when a text is
    // not UTF-8, or
    // when another icon of this process is on the session bus (its object
    // path is fixed: one icon per process at a time).
    static std::expected<TrayIcon, std::string> create(TrayIconOptions options);

    TrayIcon(TrayIcon&&) noexcept;
    TrayIcon& operator=(TrayIcon&&) noexcept;
    // Removes the icon from every tray.
    ~TrayIcon();

private:
    explicit TrayIcon(std::unique_ptr<tray::ItemOrXembed> presence);

    std::unique_ptr<tray::ItemOrXembed> presence_;
};

} // namespace krv::shell
