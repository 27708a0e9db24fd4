#include "shell/tray/dbus_menu.hpp"

#include <libdbusmenu-glib/menuitem.h>
#include <string>

namespace krv::shell::tray {

namespace {

constexpr const char* dbus_item_id_key = "krv-menu-id";

// A dbusmenu label marks its access key with "_"; a literal one is doubled.
std::string escape_underscores(const std::string& text) {
    std::string label;
    for (char c : text) {
        label += c;
        if (c == '_') {
            label += '_';
        }
    }
    return label;
}

// The timestamp is the host's: the X server time of the click on X11 (some
// hosts send 0).
void on_activated(DbusmenuMenuitem* item, guint timestamp, gpointer data) {
    // A host may send a click for an item it shows greyed out.
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), dbus_item_id_key));
    if (!dbusmenu_menuitem_property_get_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED)) {
        g_debug("the tray host chose the disabled menu item %s: ignored", id);
        return;
    }
    static_cast<ChoiceQueue*>(data)->post(id, timestamp);
}

} // namespace

DbusMenu::DbusMenu(const char* object_path, const Menu& menu, ChoiceQueue& choices)
    : choices_(choices), root_(adopt(dbusmenu_menuitem_new())) {
    for (const MenuItem& entry : menu.items()) {
        auto item = adopt(dbusmenu_menuitem_new());
        dbusmenu_menuitem_property_set(item.get(), DBUSMENU_MENUITEM_PROP_LABEL,
                                       escape_underscores(entry.text).c_str());
        dbusmenu_menuitem_property_set_bool(item.get(), DBUSMENU_MENUITEM_PROP_ENABLED,
                                            entry.enabled);
        g_object_set_data_full(G_OBJECT(item.get()), dbus_item_id_key, g_strdup(entry.id.c_str()),
                               g_free);
        g_signal_connect(item.get(), DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                         G_CALLBACK(on_activated), &choices_);
        dbusmenu_menuitem_child_append(root_.get(), item.get());
        items_.push_back(std::move(item));
    }
    server_ = adopt(dbusmenu_server_new(object_path));
    dbusmenu_server_set_root(server_.get(), root_.get());
}

DbusMenu::~DbusMenu() {
    // The server may still hold a queued click for an item; it must not
    // reach the queue, which goes with this menu.
    for (const auto& item : items_) {
        g_signal_handlers_disconnect_by_data(item.get(), &choices_);
    }
}

} // namespace krv::shell::tray
