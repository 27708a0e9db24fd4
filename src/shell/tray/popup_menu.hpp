#pragma once

// The menu as this program's own pop-up on X11: what a click on the XEmbed
// icon opens, and what a left click on the StatusNotifierItem opens where the
// host leaves that click to the item.

#include "base/gobject_ptr.hpp"
#include "shell/tray/choice_queue.hpp"
#include "shell/tray/menu.hpp"

#include <gtk/gtk.h>

namespace krv::shell::tray {

void destroy_widget(GtkWidget* widget);

class PopupMenu {
public:
    // A click on an item posts its id to `choices`, with the click's time.
    PopupMenu(const Menu& menu, ChoiceQueue& choices);
    PopupMenu(const PopupMenu&) = delete;
    PopupMenu& operator=(const PopupMenu&) = delete;

    // With its top-left corner where the pointer is (or beside it where the
    // menu does not fit there), also when no input event led here.
    void popup_at_pointer();

private:
    CPtr<GtkWidget, destroy_widget> menu_;
};

} // namespace krv::shell::tray
