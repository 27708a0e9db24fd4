#pragma once

// What the window is made with: its label, title, start page, size and looks.

#include <optional>
#include <string>

namespace krv::shell {

struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};

struct WindowConfig {
    // What the window is called in the refusals of its page's calls.
    std::string label;
    std::string title;
    // Key of the start page in the asset table, e.g. "/index.html".
    std::string start_page = "/index.html";
    // Content area, in logical pixels.
    Size size{800, 600};
    std::optional<Size> min_size{};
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
};

} // namespace krv::shell
