/*
 * Follows the toolkit's gtk-enable-animations setting and, at each change, runs a one-line script
 * in `world` that sets the page root's data-motion mark. The constructor connects the notify
 * handler; the destructor cancels any script still running and disconnects it. Nothing is marked
 * at construction: only a flip of the setting runs the script.
 */
#include "shell/window/motion_switch.hpp"

namespace krv::shell {

MotionSwitch::MotionSwitch(WebKitWebView* view, const char* world)
    : view_(view), world_(world), settings_(gtk_settings_get_default()),
      cancellable_(adopt(g_cancellable_new())) {
    g_signal_connect(settings_, "notify::gtk-enable-animations", G_CALLBACK(on_flipped), this);
}

MotionSwitch::~MotionSwitch() {
    // Cancelled first, so a script still running ends with a cancelled error, which on_marked
    // passes over without a message.
    g_cancellable_cancel(cancellable_.get());
    g_signal_handlers_disconnect_by_data(settings_, this);
}

void MotionSwitch::on_flipped(GtkSettings* settings, GParamSpec*, gpointer self) {
    auto& motion = *static_cast<MotionSwitch*>(self);
    gboolean animations = TRUE;
    g_object_get(settings, "gtk-enable-animations", &animations, nullptr);
    const char* script = animations != FALSE
                             ? "document.documentElement.dataset.motion = 'no-preference'"
                             : "document.documentElement.dataset.motion = 'reduce'";
    // Length -1 means the script is read up to its terminating NUL. The call is tied to the
    // switch's life by its cancellable; on_marked needs nothing of the switch, so it gets no user
    // data.
    webkit_web_view_evaluate_javascript(motion.view_, script, -1, motion.world_, nullptr,
                                        motion.cancellable_.get(), on_marked, nullptr);
}

void MotionSwitch::on_marked(GObject* view, GAsyncResult* result, gpointer) {
    GError* raw_error = nullptr;
    const GObjectPtr<JSCValue> value = adopt(
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &raw_error));
    const ErrorPtr error(raw_error);
    // Between pages (a web process that ended, a load under way) there is no
    // document to mark; the next page matches the media query by the switch.
    if (error && !g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_debug("could not tell the page of the reduce-animation switch: %s", error->message);
    }
}

} // namespace krv::shell
