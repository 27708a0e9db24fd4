#include "shell/tray/xembed_icon.hpp"

#include "shell/rgba_pixbuf.hpp"

namespace krv::shell::tray {

namespace {

constexpr const char* id_key = "krv-menu-id";

void on_item_activated(GtkMenuItem* item, gpointer choices) {
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), id_key));
    static_cast<ChoiceQueue*>(choices)->post(id);
}

GObjectPtr<GdkPixbuf> make_pixbuf(const TrayImage& image) {
    return rgba_pixbuf(image.width, image.height, image.rgba);
}

GtkWidget* make_menu(const Menu& menu, ChoiceQueue& choices) {
    GtkWidget* widget = gtk_menu_new();
    for (const MenuItem& entry : menu.items()) {
        GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
        gtk_widget_set_sensitive(item, entry.enabled);
        g_object_set_data_full(G_OBJECT(item), id_key, g_strdup(entry.id.c_str()), g_free);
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

// GtkStatusIcon is deprecated, yet it is GTK 3's only way into an XEmbed tray.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

XEmbedIcon::XEmbedIcon(const TrayIconOptions& options, ChoiceQueue& choices)
    : choices_(choices), menu_on_left_click_(options.menu_on_left_click), images_(options.images),
      menu_(make_menu(options.menu, choices)),
      // The largest until the tray says its size: GTK scales it down meanwhile.
      icon_(adopt(
          gtk_status_icon_new_from_pixbuf(make_pixbuf(image_for_size(images_, G_MAXINT)).get()))) {
    gtk_status_icon_set_tooltip_text(icon_.get(), options.tooltip.c_str());
    gtk_status_icon_set_title(icon_.get(), options.title.value_or(options.tooltip).c_str());
    g_signal_connect(icon_.get(), "activate", G_CALLBACK(on_left_click), this);
    g_signal_connect(icon_.get(), "popup-menu", G_CALLBACK(on_menu_request), this);
    g_signal_connect(icon_.get(), "size-changed", G_CALLBACK(on_size_changed), this);
}

XEmbedIcon::~XEmbedIcon() {
    g_signal_handlers_disconnect_by_data(icon_.get(), this);
    gtk_status_icon_set_visible(icon_.get(), FALSE);
}

gboolean XEmbedIcon::on_size_changed(GtkStatusIcon* icon, gint size, gpointer self) {
    const TrayImage& image = image_for_size(static_cast<XEmbedIcon*>(self)->images_, size);
    g_debug("the XEmbed tray draws the icon at %d px: the %dx%d picture", size, image.width,
            image.height);
    gtk_status_icon_set_from_pixbuf(icon, make_pixbuf(image).get());
    return TRUE;
}

G_GNUC_END_IGNORE_DEPRECATIONS

void XEmbedIcon::on_left_click(GtkStatusIcon*, gpointer self) {
    if (static_cast<XEmbedIcon*>(self)->menu_on_left_click_) {
        static_cast<XEmbedIcon*>(self)->open_menu();
    }
}

void XEmbedIcon::on_menu_request(GtkStatusIcon*, guint, guint, gpointer self) {
    static_cast<XEmbedIcon*>(self)->open_menu();
}

void XEmbedIcon::open_menu() {
    gtk_menu_popup_at_pointer(GTK_MENU(menu_.get()), nullptr);
}

} // namespace krv::shell::tray
