#pragma once

// The menu as trays read it over the session bus (com.canonical.dbusmenu).

#include "base/gobject_ptr.hpp"
#include "shell/tray/choice_queue.hpp"
#include "shell/tray/menu.hpp"

#include <libdbusmenu-glib/server.h>
#include <vector>

namespace krv::shell::tray {

// Exports `menu` at `object_path` on the session bus for as long as it
// lives; a click on an enabled item posts the item's id to `choices`.
class DbusMenu {
public:
    DbusMenu(const char* object_path, const Menu& menu, ChoiceQueue& choices);
    ~DbusMenu();
    DbusMenu(const DbusMenu&) = delete;
    DbusMenu& operator=(const DbusMenu&) = delete;

private:
    ChoiceQueue& choices_;
    GObjectPtr<DbusmenuMenuitem> root_;
    std::vector<GObjectPtr<DbusmenuMenuitem>> items_;
    GObjectPtr<DbusmenuServer> server_;
};

} // namespace krv::shell::tray
