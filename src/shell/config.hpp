#pragma once

// What an application built on the shell is made of: its identity, its
// window, its built-in assets, what the window's page may call, and its
// icon. Fixed when the program is built.

#include "shell/window/window_config.hpp"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

typedef struct _GResource GResource;

namespace krv::shell {

struct Identity {
    std::string name;
    std::string version;
    std::string identifier;
};

// An image as rows of RGBA bytes, width * height * 4 of them.
struct Icon {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// The read-only application and window queries.
inline std::set<std::string> default_permissions() {
    return {"app:default", "window:default"};
}

struct AppConfig {
    Identity identity;
    // The one window, created hidden.
    WindowConfig window;
    // The asset table, e.g. from `krv_add_resources` (`<name>_get_resource()`).
    GResource* assets = nullptr;
    // The permission names granted to the window's page.
    std::set<std::string> grant;
    // The program's icon, the same picture at one or more sizes; windows and
    // the tray each draw the size that fits best.
    std::vector<Icon> icons;
    // The name the program's icon is installed under in the icon theme, for
    // tray hosts that draw themed icons; empty when it installs none.
    std::string icon_name;
};

} // namespace krv::shell
