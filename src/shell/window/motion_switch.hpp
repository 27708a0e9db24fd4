#pragma once

// The desktop's reduce-animation switch (GtkSettings:gtk-enable-animations)
// for the page on show. WebKit hands the switch to its web process, where a
// page that loads afterwards matches `prefers-reduced-motion` by it, but a
// page already on show is not restyled when the switch flips. This follows
// the switch and marks each flip on the page's root element as `data-motion`,
// "reduce" or "no-preference", which the page's style sheet honours over the
// media query. The mark is set from `world`, a script world the page's own
// scripts cannot reach, which sees the page's document as they do.

#include "base/gobject_ptr.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace krv::shell {

class MotionSwitch {
public:
    MotionSwitch(WebKitWebView* view, const char* world);
    ~MotionSwitch();
    MotionSwitch(const MotionSwitch&) = delete;
    MotionSwitch& operator=(const MotionSwitch&) = delete;

private:
    static void on_flipped(GtkSettings* settings, GParamSpec*, gpointer self);
    static void on_marked(GObject* view, GAsyncResult* result, gpointer);

    WebKitWebView* view_;
    const char* world_;
    GtkSettings* settings_; // the default screen's, which outlives the window
    GObjectPtr<GCancellable> cancellable_;
};

} // namespace krv::shell
