#pragma once

// A tray menu: a flat list of items, each with the id that comes back to the
// application when the user chooses it.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace krv::shell {

struct MenuItem {
    std::string id;
    std::string text;
    bool enabled = true;
};

// A choice in the menu: the item's id, and what lets a window that the choice
// shows take the focus: the activation token the tray host gave for it
// (Wayland; empty when none) and the X server time of the click (X11; 0 when
// the host sent none).
struct MenuChoice {
    std::string_view id;
    std::string_view activation_token;
    std::uint32_t timestamp = 0;
};

// Receives every choice, on the main thread.
using MenuChoiceHandler = std::function<void(const MenuChoice& choice)>;

class Menu {
public:
    Menu() = default;

    // Fails when an id is empty or repeated (a choice could not be told
    // apart), or when an id or a text is not UTF-8 (D-Bus carries only that).
    static std::expected<Menu, std::string> create(std::vector<MenuItem> items);

    const std::vector<MenuItem>& items() const { return items_; }

private:
    explicit Menu(std::vector<MenuItem> items) : items_(std::move(items)) {}

    std::vector<MenuItem> items_;
};

} // namespace krv::shell
