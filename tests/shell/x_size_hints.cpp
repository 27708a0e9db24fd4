/*
 * Reads a realized GTK window's WM_NORMAL_HINTS from the X server and keeps each of the min and
 * max sizes only when its flag bit is set.
 */
#include "x_size_hints.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

namespace krv::shell::testing {

SizeHints x_size_hints(GtkWindow* window) {
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    XSizeHints hints{};
    long supplied = 0;
    XGetWMNormalHints(GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk_window)),
                      GDK_WINDOW_XID(gdk_window), &hints, &supplied);
    SizeHints result;
    // An unset flag leaves its optional empty, which is how "no maximum" is seen.
    if (hints.flags & PMinSize) {
        result.min = Size{hints.min_width, hints.min_height};
    }
    if (hints.flags & PMaxSize) {
        result.max = Size{hints.max_width, hints.max_height};
    }
    return result;
}

} // namespace krv::shell::testing
