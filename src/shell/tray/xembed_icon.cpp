/*
 * Shows the images through a GtkStatusIcon and draws the best fitting one from the kept images
 * whenever the tray reports a new size. A right click opens the shared pop-up menu, and so does a
 * left click when the options ask for it.
 */
#include "shell/tray/xembed_icon.hpp"

#include "base/rgba_pixbuf.hpp"

namespace krv::shell::tray {

namespace {

GObjectPtr<GdkPixbuf> make_pixbuf(const TrayImage& image) {
    return rgba_pixbuf(image.width, image.height, image.rgba);
}

} // namespace

// GtkStatusIcon is deprecated, yet it is GTK 3's only way into an XEmbed tray.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

XEmbedIcon::XEmbedIcon(const TrayIconOptions& options, PopupMenu& menu)
    : menu_(menu), menu_on_left_click_(options.menu_on_left_click), images_(options.images),
      // The largest until the tray says its size: GTK scales it down meanwhile.
      icon_(adopt(
          gtk_status_icon_new_from_pixbuf(make_pixbuf(image_for_size(images_, G_MAXINT)).get()))) {
    gtk_status_icon_set_tooltip_text(icon_.get(), options.tooltip.c_str());
    gtk_status_icon_set_title(icon_.get(), options.title.value_or(options.tooltip).c_str());
    g_signal_connect(icon_.get(), "activate", G_CALLBACK(on_left_click), this);
    g_signal_connect(icon_.get(), "popup-menu", G_CALLBACK(on_menu_request), this);
    g_signal_connect(icon_.get(), "size-changed", G_CALLBACK(on_size_changed), this);
}

// The handlers go first, so nothing raised while the icon is hidden reaches this object during its
// destruction; hiding takes the icon off the tray before icon_ drops its reference.
XEmbedIcon::~XEmbedIcon() {
    g_signal_handlers_disconnect_by_data(icon_.get(), this);
    gtk_status_icon_set_visible(icon_.get(), FALSE);
}

gboolean XEmbedIcon::on_size_changed(GtkStatusIcon* icon, gint size, gpointer self) {
    // Example: with pictures of 16, 32 and 64 px, a size of 24 picks the 32 px one; a size of 128
    // fits none, so the 64 px one is drawn.
    const TrayImage& image = image_for_size(static_cast<XEmbedIcon*>(self)->images_, size);
    g_debug("the XEmbed tray draws the icon at %d px: the %dx%d picture", size, image.width,
            image.height);
    gtk_status_icon_set_from_pixbuf(icon, make_pixbuf(image).get());
    // TRUE tells GTK that the handler has set the icon for this size itself.
    return TRUE;
}

G_GNUC_END_IGNORE_DEPRECATIONS

void XEmbedIcon::on_left_click(GtkStatusIcon*, gpointer self) {
    if (static_cast<XEmbedIcon*>(self)->menu_on_left_click_) {
        static_cast<XEmbedIcon*>(self)->menu_.popup_at_pointer();
    }
}

// The button and time are not used: the menu opens at the pointer.
void XEmbedIcon::on_menu_request(GtkStatusIcon*, guint, guint, gpointer self) {
    static_cast<XEmbedIcon*>(self)->menu_.popup_at_pointer();
}

} // namespace krv::shell::tray
