/*
 * Gives each text a fresh label that is never shown and announces it as a notification child of
 * the window. Four slots rotate, so each label lives until four later announcements have replaced
 * it.
 */
#include "shell/window/announcer.hpp"

namespace krv::shell {

void Announcer::announce(const std::string& text) {
    GObjectPtr<GtkWidget>& label = recent_[next_];
    next_ = (next_ + 1) % recent_.size();
    label = retain(gtk_label_new(text.c_str()));
    AtkObject* accessible = gtk_widget_get_accessible(label.get());
    atk_object_set_role(accessible, ATK_ROLE_NOTIFICATION);
    atk_object_set_parent(accessible, gtk_widget_get_accessible(GTK_WIDGET(window_)));
    atk_object_notify_state_change(accessible, ATK_STATE_SHOWING, TRUE);
}

} // namespace krv::shell
