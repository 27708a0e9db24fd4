#pragma once

// A web process inside its sandbox decides at its start whether it serves
// assistive technology: one started while no screen reader ran stays silent
// for a screen reader turned on later. This watch follows the desktop's
// accessibility switches (org.a11y.Status on the session bus) and, when one
// turns on after the page's web process started without it, ends that
// process; the view's restart then loads the page in one that serves it.

#include "base/gobject_ptr.hpp"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

namespace krv::shell {

class ScreenReaderWatch {
public:
    explicit ScreenReaderWatch(WebKitWebView* view);
    ~ScreenReaderWatch();
    ScreenReaderWatch(const ScreenReaderWatch&) = delete;
    ScreenReaderWatch& operator=(const ScreenReaderWatch&) = delete;

private:
    static void on_proxy(GObject*, GAsyncResult* result, gpointer self);
    static void on_changed(GDBusProxy*, GVariant*, GStrv, gpointer self);
    // Which of the switches (IsEnabled, ScreenReaderEnabled) are on, one bit each.
    unsigned switches_on() const;

    WebKitWebView* view_;
    GObjectPtr<GCancellable> cancellable_;
    GObjectPtr<GDBusProxy> status_;
    // The switches that were on when the current web process started.
    unsigned started_with_ = 0;
};

} // namespace krv::shell
