#include "shell/tray/tray_image.hpp"

#include "base/gobject_ptr.hpp"

#include <gtk/gtk.h>

namespace krv::shell::tray {

std::expected<void, std::string> check_image(const TrayImage& image) {
    const std::string size = std::to_string(image.width) + "x" + std::to_string(image.height);
    if (image.width <= 0 || image.height <= 0) {
        return std::unexpected("the tray icon's size " + size + " is not positive");
    }
    const auto expected = std::size_t(image.width) * std::size_t(image.height) * 4;
    if (image.rgba.size() != expected) {
        return std::unexpected("the tray icon has " + std::to_string(image.rgba.size()) +
                               " bytes, not the " + std::to_string(expected) + " of " + size +
                               " RGBA pixels");
    }
    return {};
}

const TrayImage& image_for_size(std::span<const TrayImage> images, int size) {
    const TrayImage* smallest_fitting = nullptr;
    const TrayImage* largest = &images.front();
    for (const TrayImage& image : images) {
        if (image.width >= size && (!smallest_fitting || image.width < smallest_fitting->width)) {
            smallest_fitting = &image;
        }
        if (image.width > largest->width) {
            largest = &image;
        }
    }
    return smallest_fitting ? *smallest_fitting : *largest;
}

// A host looks a themed icon up in the session's icon theme, as we do here:
// where our look-up finds the name, the program's package has put it in a
// folder the session's themes cover, and the host draws it at any size.
// Elsewhere (a run from the build tree, an install into a prefix no theme
// looks at) the host would find nothing and could draw a broken icon in place
// of the pixmaps, so no name is given.
// The look-up reads every theme folder's index (about 130 KiB kept): a theme
// of our own, dropped after the one question, leaves nothing behind, where
// the screen's default would keep it for the program's life.
std::string installed_icon_name(const std::string& name) {
    if (name.empty()) {
        return {};
    }
    const auto theme = adopt(gtk_icon_theme_new());
    if (GdkScreen* screen = gdk_screen_get_default()) {
        gtk_icon_theme_set_screen(theme.get(), screen);
    }
    return gtk_icon_theme_has_icon(theme.get(), name.c_str()) ? name : std::string();
}

std::vector<std::uint8_t> to_argb32_network_order(std::span<const std::uint8_t> rgba) {
    std::vector<std::uint8_t> argb(rgba.size());
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        argb[i] = rgba[i + 3];
        argb[i + 1] = rgba[i];
        argb[i + 2] = rgba[i + 1];
        argb[i + 3] = rgba[i + 2];
    }
    return argb;
}

} // namespace krv::shell::tray
