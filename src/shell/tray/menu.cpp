/*
 * Validates menu items before building a Menu, returning on the first failure an error naming the
 * item's 1-based position: a repeated id in the third item gives "menu item 3 repeats the id …".
 */
#include "shell/tray/menu.hpp"

#include "base/utf8.hpp"

#include <set>

namespace krv::shell {

std::expected<Menu, std::string> Menu::create(std::vector<MenuItem> items) {
    std::set<std::string_view> ids;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const MenuItem& item = items[i];
        const std::string position = "menu item " + std::to_string(i + 1);
        if (!base::is_utf8_c_string(item.id) || !base::is_utf8_c_string(item.text)) {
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
