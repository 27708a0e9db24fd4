/*
 * Watches the accessibility bus's status object through a proxy made asynchronously, and ends the
 * view's web process when a switch turns on that was off when that process started. The
 * constructor starts making the proxy. on_proxy keeps it, records the switches on at that moment
 * and connects to property changes. on_changed compares each change with that record. The
 * destructor cancels a proxy still being made and disconnects from one already made.
 */
#include "shell/window/screen_reader_watch.hpp"

namespace krv::shell {

ScreenReaderWatch::ScreenReaderWatch(WebKitWebView* view)
    : view_(view), cancellable_(adopt(g_cancellable_new())) {
    // Not started for this: the toolkit starts the accessibility bus itself.
    g_dbus_proxy_new_for_bus(G_BUS_TYPE_SESSION, G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START, nullptr,
                             "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Status", cancellable_.get(),
                             on_proxy, this);
}

ScreenReaderWatch::~ScreenReaderWatch() {
    g_cancellable_cancel(cancellable_.get());
    // status_ is set only once on_proxy has succeeded, so before then there is no handler to
    // disconnect.
    if (status_) {
        g_signal_handlers_disconnect_by_data(status_.get(), this);
    }
}

void ScreenReaderWatch::on_proxy(GObject*, GAsyncResult* result, gpointer self) {
    GError* raw_error = nullptr;
    GDBusProxy* proxy = g_dbus_proxy_new_for_bus_finish(result, &raw_error);
    const ErrorPtr error(raw_error);
    if (proxy == nullptr) {
        // A cancelled call means the watch was destroyed, so this returns before `self` is
        // touched.
        if (!g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            g_debug("the accessibility switch is not watched: %s", error->message);
        }
        return;
    }
    auto& watch = *static_cast<ScreenReaderWatch*>(self);
    watch.status_ = adopt(proxy);
    // The page's first web process started at about the same time.
    watch.started_with_ = watch.switches_on();
    g_debug("accessibility switches at start: %u", watch.started_with_);
    g_signal_connect(proxy, "g-properties-changed", G_CALLBACK(on_changed), self);
}

// Bit 0 is IsEnabled and bit 1 is ScreenReaderEnabled; a property missing from the cache or not
// boolean counts as off. With only ScreenReaderEnabled on, the result is 2.
unsigned ScreenReaderWatch::switches_on() const {
    unsigned on = 0;
    unsigned bit = 1;
    for (const char* name : {"IsEnabled", "ScreenReaderEnabled"}) {
        CPtr<GVariant, g_variant_unref> value(
            g_dbus_proxy_get_cached_property(status_.get(), name));
        if (value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) &&
            g_variant_get_boolean(value.get())) {
            on |= bit;
        }
        bit <<= 1;
    }
    return on;
}

void ScreenReaderWatch::on_changed(GDBusProxy*, GVariant*, GStrv, gpointer self) {
    auto& watch = *static_cast<ScreenReaderWatch*>(self);
    const unsigned on = watch.switches_on();
    // Only switches newly on count. With started_with_ 1 and on 3, 3 & ~1 is 2, so the process
    // ends. Turning switches off gives 0 and leaves started_with_ as it was, so turning one on
    // again later ends nothing.
    const bool turned_on = (on & ~watch.started_with_) != 0;
    if (!turned_on) {
        return;
    }
    // Recorded whether or not the process is ended, so the same switches do not count as new at
    // the next change.
    watch.started_with_ = on;
    // Outside the sandbox the web process follows the switch by itself.
    if (!webkit_web_context_get_sandbox_enabled(webkit_web_view_get_context(watch.view_))) {
        return;
    }
    g_message("a screen reader was turned on: the page moves to a web process that serves it");
    // The view then emits web-process-terminated, on which PageRestart loads the page again.
    webkit_web_view_terminate_web_process(watch.view_);
}

} // namespace krv::shell
