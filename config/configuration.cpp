#include "configuration.hpp"

#include "control_panel_assets.h"
#include "window_icon.hpp"

namespace krv::config {

namespace {

std::vector<shell::Icon> icons() {
    std::vector<shell::Icon> icons;
    for (const WindowIcon& icon : window_icons) {
        icons.push_back({icon.size, icon.size, {icon.rgba.begin(), icon.rgba.end()}});
    }
    return icons;
}

std::set<std::string> with_announcements() {
    auto permissions = shell::default_permissions();
    permissions.insert("window:allow-announce");
    return permissions;
}

} // namespace

shell::AppConfig configuration() {
    shell::WindowConfig main_window{
        .label = "main",
        .title = "KR Veltrio",
        .start_page = "/index.html",
        .size = {430, 540},
        .min_size = shell::Size{380, 480},
        .centered = true,
        // Where the desktop's fonts make the panel taller than 540 pixels,
        // the window opens at the panel's height, with room for one line of
        // the message line below the cards (its 18 px line, 22 px of padding
        // and 2 px of border), where each message shows.
        .fit_page_room = 42,
        // The page's own background (--bg0), painted before the page arrives.
        .page_background = "#0a1626",
    };
    return shell::AppConfig{
        .identity = {.name = "KR Veltrio",
                     .version = KRV_VERSION,
                     .identifier = std::string(application_identifier)},
        .window = std::move(main_window),
        .assets = control_panel_assets_get_resource(),
        // The page announces state changes and messages to screen readers.
        .grant = with_announcements(),
        .icons = icons(),
        // What cmake/install.cmake installs into the hicolor theme.
        .icon_name = "kr-veltrio-agent",
    };
}

} // namespace krv::config
