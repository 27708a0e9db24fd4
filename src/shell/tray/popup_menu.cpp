#include "shell/tray/popup_menu.hpp"

namespace krv::shell::tray {

namespace {

constexpr const char* popup_item_id_key = "krv-menu-id";

// The click's time comes with the choice: a window that the choice presents
// needs it to get past the window manager's focus-stealing prevention.
void on_item_activated(GtkMenuItem* item, gpointer choices) {
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), popup_item_id_key));
    static_cast<ChoiceQueue*>(choices)->post(id, gtk_get_current_event_time());
}

GtkWidget* make_menu(const Menu& menu, ChoiceQueue& choices) {
    GtkWidget* widget = gtk_menu_new();
    for (const MenuItem& entry : menu.items()) {
        GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
        gtk_widget_set_sensitive(item, entry.enabled);
        g_object_set_data_full(G_OBJECT(item), popup_item_id_key, g_strdup(entry.id.c_str()),
                               g_free);
        g_signal_connect(item, "activate", G_CALLBACK(on_item_activated), &choices);
        gtk_menu_shell_append(GTK_MENU_SHELL(widget), item);
    }
    gtk_widget_show_all(widget);
    return static_cast<GtkWidget*>(g_object_ref_sink(widget));
}

} // namespace

void destroy_widget(GtkWidget* widget) {
    gtk_widget_destroy(widget);
    g_object_unref(widget);
}

PopupMenu::PopupMenu(const Menu& menu, ChoiceQueue& choices) : menu_(make_menu(menu, choices)) {}

// GTK's own "at the pointer" needs the input event that asked for the menu;
// a tray host's request over the bus has none, so the pointer is asked.
void PopupMenu::popup_at_pointer() {
    GdkRectangle point{0, 0, 1, 1};
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    if (GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr) {
        gdk_device_get_position(pointer, nullptr, &point.x, &point.y);
    }
    gtk_menu_popup_at_rect(GTK_MENU(menu_.get()), gdk_get_default_root_window(), &point,
                           GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
}

} // namespace krv::shell::tray
