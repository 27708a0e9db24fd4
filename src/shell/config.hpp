#pragma once

// What an application built on the shell is made of: its identity, its
// windows, its built-in assets, what each window's page may call, and its
// icon. Fixed when the program is built.

#include <cstdint>
#include <map>
#include <optional>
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

struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};

struct WindowConfig {
    std::string label;
    std::string title;
    // Key of the start page in the asset table, e.g. "/index.html".
    std::string start_page = "/index.html";
    // Content area, in logical pixels.
    Size size{800, 600};
    std::optional<Size> min_size{};
    std::optional<Size> max_size{};
    bool centered = false;
    // When set, the window fits its height to its page: once the page has
    // loaded, it grows to the height the page's content needs plus this many
    // CSS pixels of room (never past the monitor's work area), and it first
    // shows at that height.
    std::optional<int> fit_page_room{};
    // The colour (CSS, e.g. "#0a1626") the web view paints until its page
    // paints: a dark page then never flashes white. The toolkit's default
    // (white) when empty.
    std::string page_background{};
    bool resizable = true;
    bool decorated = true;
    bool visible = true;
};

// An image as rows of RGBA bytes, width * height * 4 of them.
struct Icon {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// Permission names granted to the page of each window, by window label.
using Grants = std::map<std::string, std::set<std::string>, std::less<>>;

struct AppConfig {
    Identity identity;
    std::vector<WindowConfig> windows;
    // The asset table, e.g. from `krv_add_resources` (`<name>_get_resource()`).
    GResource* assets = nullptr;
    Grants grants;
    // The program's icon, the same picture at one or more sizes; windows and
    // the tray each draw the size that fits best.
    std::vector<Icon> icons;
    // The name the program's icon is installed under in the icon theme, for
    // tray hosts that draw themed icons; empty when it installs none.
    std::string icon_name;
};

} // namespace krv::shell
