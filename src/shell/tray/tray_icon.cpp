/*
 * Validates the options before anything is shown: at least one image, each the right size, UTF-8
 * texts and a display. Only then does it hand them to ItemOrXembed, whose failure becomes create's
 * error.
 */
#include "shell/tray/tray_icon.hpp"

#include "base/utf8.hpp"
#include "shell/tray/item_or_xembed.hpp"

#include <gtk/gtk.h>

namespace krv::shell {

std::expected<TrayIcon, std::string> TrayIcon::create(TrayIconOptions options) {
    if (options.images.empty()) {
        return std::unexpected("the tray icon has no image");
    }
    // Stops at the first bad image, so its message is the only one returned.
    for (const TrayImage& image : options.images) {
        if (auto valid = tray::check_image(image); !valid) {
            return std::unexpected(valid.error());
        }
    }
    if (!base::is_utf8_c_string(options.tooltip) ||
        (options.title && !base::is_utf8_c_string(*options.title))) {
        return std::unexpected("the tray icon's tooltip or title is not valid UTF-8 text");
    }
    if (gdk_display_get_default() == nullptr) {
        return std::unexpected("there is no display for the tray icon");
    }
    // The options are moved only once every check has passed, so a failed check leaves nothing
    // started.
    auto presence = tray::ItemOrXembed::start(std::move(options));
    if (!presence) {
        return std::unexpected(presence.error());
    }
    return TrayIcon(std::move(*presence));
}

TrayIcon::TrayIcon(std::unique_ptr<tray::ItemOrXembed> presence) : presence_(std::move(presence)) {}
TrayIcon::TrayIcon(TrayIcon&&) noexcept = default;
TrayIcon& TrayIcon::operator=(TrayIcon&&) noexcept = default;
TrayIcon::~TrayIcon() = default;

} // namespace krv::shell
