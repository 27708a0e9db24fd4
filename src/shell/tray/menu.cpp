#include "shell/tray/menu.hpp"

#include <glib.h>
#include <set>

namespace krv::shell {

namespace {

// Also refuses embedded NUL bytes, which C strings would cut short.
bool is_utf8(std::string_view text) {
    return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

} // namespace

std::expected<Menu, std::string> Menu::create(std::vector<MenuItem> items) {
    std::set<std::string_view> ids;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const MenuItem& item = items[i];
        const std::string position = "menu item " + std::to_string(i + 1);
        if (!is_utf8(item.id) || !is_utf8(item.text)) {
            return std::unexpected(position + " is not valid UTF-8 text");
        }
        if (item.id.empty()) {
            return std::unexpected(position + " has an empty id");
        }
        if (!ids.insert(item.id).second) {
            return std::unexpected(position + " repeats the id `" + item.id + "`");
        }
    }
    return Menu(std::move(items));
}

} // namespace krv::shell
