#pragma once

// The tray icon for trays that embed it as an X window (the XEmbed system
// tray protocol), shown while no StatusNotifierItem host is on the bus.

#include "base/gobject_ptr.hpp"
#include "shell/tray/popup_menu.hpp"
#include "shell/tray/tray_icon.hpp"

#include <gtk/gtk.h>
#include <vector>

namespace krv::shell::tray {

class XEmbedIcon {
public:
    // `options.images` must have passed `check_image`, and their bytes outlive
    // the icon: it draws another size whenever the tray resizes it. `menu`
    // outlives the icon too.
    XEmbedIcon(const TrayIconOptions& options, PopupMenu& menu);
    ~XEmbedIcon();
    XEmbedIcon(const XEmbedIcon&) = delete;
    XEmbedIcon& operator=(const XEmbedIcon&) = delete;

private:
    static void on_left_click(GtkStatusIcon* icon, gpointer self);
    static void on_menu_request(GtkStatusIcon* icon, guint button, guint time, gpointer self);
    static gboolean on_size_changed(GtkStatusIcon* icon, gint size, gpointer self);

    PopupMenu& menu_;
    bool menu_on_left_click_;
    std::vector<TrayImage> images_;
    GObjectPtr<GtkStatusIcon> icon_;
};

} // namespace krv::shell::tray
