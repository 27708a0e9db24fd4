#include "shell/tray/status_notifier_item.hpp"

#include "base/activation_token.hpp"
#include "shell/tray/tray_image.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace krv::shell::tray {

namespace {

constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* menu_path = "/MenuBar";
constexpr const char* item_interface = "org.kde.StatusNotifierItem";

// Hosts that open the item's menu themselves when Activate fails: KDE
// Plasma's system tray, and GNOME Shell's AppIndicator extension (which, once
// told the method is unknown, opens it at once on every single click instead
// of waiting for a double click). Others (mate-panel, lxqt-panel) do nothing
// with the error, and the item opens its own pop-up on X11.
constexpr std::array<std::string_view, 2> hosts_that_open_the_menu{"plasmashell", "gnome-shell"};

// The command name of process `pid`, empty when it cannot be read.
std::string program_name(guint32 pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/comm";
    gchar* contents = nullptr;
    if (!g_file_get_contents(path.c_str(), &contents, nullptr, nullptr)) {
        return {};
    }
    const CharPtr owned(contents);
    std::string name(contents);
    if (!name.empty() && name.back() == '\n') {
        name.pop_back();
    }
    return name;
}

constexpr const char* introspection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <method name="ProvideXdgActivationToken"><arg name="token" type="s" direction="in"/></method>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Every size, so that the host draws the one that fits instead of scaling.
GVariant* pixmaps(const std::vector<TrayImage>& images) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    for (const TrayImage& image : images) {
        const std::vector<std::uint8_t> argb = to_argb32_network_order(image.rgba);
        g_variant_builder_add(
            &builder, "(ii@ay)", image.width, image.height,
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
    }
    return g_variant_builder_end(&builder);
}

// Every property is fixed for the item's life; the table answers Get and GetAll.
GVariant* property_table(const TrayIconOptions& options) {
    const char* program = g_get_prgname();
    const std::string& title = options.title ? *options.title : options.tooltip;
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "Category", "s", "ApplicationStatus");
    g_variant_dict_insert(&dict, "Id", "s", program ? program : title.c_str());
    g_variant_dict_insert(&dict, "Title", "s", title.c_str());
    g_variant_dict_insert(&dict, "Status", "s", "Active");
    g_variant_dict_insert(&dict, "WindowId", "i", 0);
    g_variant_dict_insert(&dict, "IconName", "s", installed_icon_name(options.icon_name).c_str());
    g_variant_dict_insert_value(&dict, "IconPixmap", pixmaps(options.images));
    // No overlay, no attention state, no theme folder of our own; some hosts
    // read these all the same and log each one that is missing.
    g_variant_dict_insert(&dict, "IconThemePath", "s", "");
    g_variant_dict_insert(&dict, "OverlayIconName", "s", "");
    g_variant_dict_insert_value(&dict, "OverlayIconPixmap", pixmaps({}));
    g_variant_dict_insert(&dict, "AttentionIconName", "s", "");
    g_variant_dict_insert_value(&dict, "AttentionIconPixmap", pixmaps({}));
    g_variant_dict_insert_value(
        &dict, "ToolTip",
        g_variant_new("(s@a(iiay)ss)", "",
                      g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                      options.tooltip.c_str(), ""));
    g_variant_dict_insert(&dict, "ItemIsMenu", "b", options.menu_on_left_click);
    g_variant_dict_insert_value(&dict, "Menu", g_variant_new_object_path(menu_path));
    return g_variant_ref_sink(g_variant_dict_end(&dict));
}

} // namespace

std::expected<std::unique_ptr<StatusNotifierItem>, std::string>
StatusNotifierItem::export_on(GDBusConnection* bus, const TrayIconOptions& options,
                              ChoiceQueue& choices, PopupMenu* popup) {
    std::unique_ptr<StatusNotifierItem> item(new StatusNotifierItem(bus, options, choices, popup));
    GError* raw_error = nullptr;
    auto info = CPtr<GDBusNodeInfo, g_dbus_node_info_unref>(
        g_dbus_node_info_new_for_xml(introspection, nullptr));
    static const GDBusInterfaceVTable vtable{
        &StatusNotifierItem::call_method, &StatusNotifierItem::get_property, nullptr, {}};
    item->registration_ = g_dbus_connection_register_object(
        bus, item_path, g_dbus_node_info_lookup_interface(info.get(), item_interface), &vtable,
        item.get(), nullptr, &raw_error);
    if (item->registration_ == 0) {
        const ErrorPtr error(raw_error);
        return std::unexpected(std::string("cannot export the tray icon: ") + error->message);
    }
    item->menu_ = std::make_unique<DbusMenu>(menu_path, options.menu, choices);
    return item;
}

StatusNotifierItem::StatusNotifierItem(GDBusConnection* bus, const TrayIconOptions& options,
                                       ChoiceQueue& choices, PopupMenu* popup)
    : bus_(adopt(static_cast<GDBusConnection*>(g_object_ref(bus)))),
      properties_(property_table(options)), choices_(choices), popup_(popup) {}

StatusNotifierItem::~StatusNotifierItem() {
    if (asking_) {
        g_cancellable_cancel(asking_.get());
    }
    if (registration_ != 0) {
        g_dbus_connection_unregister_object(bus_.get(), registration_);
    }
}

void StatusNotifierItem::announce_identity() {
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    for (const char* name : {"Id", "Menu"}) {
        const CPtr<GVariant, g_variant_unref> value(
            g_variant_lookup_value(properties_.get(), name, nullptr));
        g_variant_builder_add(&changed, "{sv}", name, value.get());
    }
    GError* raw_error = nullptr;
    if (!g_dbus_connection_emit_signal(
            bus_.get(), nullptr, item_path, "org.freedesktop.DBus.Properties", "PropertiesChanged",
            g_variant_new("(sa{sv}@as)", item_interface, &changed,
                          g_variant_new_array(G_VARIANT_TYPE_STRING, nullptr, 0)),
            &raw_error)) {
        const ErrorPtr error(raw_error);
        g_debug("cannot announce the tray icon's properties: %s", error->message);
    }
}

GVariant* StatusNotifierItem::get_property(GDBusConnection*, const char*, const char*, const char*,
                                           const char* name, GError** error, gpointer self) {
    auto* item = static_cast<StatusNotifierItem*>(self);
    GVariant* value = g_variant_lookup_value(item->properties_.get(), name, nullptr);
    if (value == nullptr) {
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    }
    return value;
}

// A click on the icon has no action of its own: it opens the menu. Hosts that
// read ItemIsMenu open it themselves; the others call Activate on a left
// click, which is refused as an unknown method so that the hosts that can
// open the menu then do, and which opens the pop-up on X11 for those that
// cannot. ContextMenu, the request of a host that does not read the menu over
// the bus, opens the pop-up too. The pop-up opens at the pointer, where the
// click was: the point a host sends is not always on the screen's scale
// (Debian's mate-panel 1.27 sends it relative to the panel). The other
// methods only acknowledge the call.
// A host on Wayland gives an activation token before it sends the menu's
// event.
void StatusNotifierItem::call_method(GDBusConnection*, const char* sender, const char*, const char*,
                                     const char* method, GVariant* parameters,
                                     GDBusMethodInvocation* invocation, gpointer self) {
    auto* item = static_cast<StatusNotifierItem*>(self);
    if (g_str_equal(method, "Activate") || g_str_equal(method, "ContextMenu")) {
        gint x = 0;
        gint y = 0;
        g_variant_get(parameters, "(ii)", &x, &y);
        g_debug("the tray host asks for %s at %d,%d", method, x, y);
        if (g_str_equal(method, "Activate")) {
            item->refuse_activate(invocation, sender);
        } else {
            g_dbus_method_invocation_return_value(invocation, nullptr);
            if (item->popup_ != nullptr) {
                item->popup_->popup_at_pointer();
            }
        }
        return;
    }
    if (g_str_equal(method, "ProvideXdgActivationToken")) {
        const char* raw = nullptr;
        g_variant_get(parameters, "(&s)", &raw);
        const std::string_view token(raw);
        if (token.empty()) {
            g_debug("the tray host gave an empty activation token: the next menu choice has none");
        } else if (!base::is_acceptable_activation_token(token)) {
            g_debug("the tray host gave an activation token of %zu bytes that is not up to %zu "
                    "bytes of printable ASCII: dropped, the next menu choice has none",
                    token.size(), base::max_activation_token_length);
        } else {
            g_debug("the tray host gave an activation token for the next menu choice");
        }
        item->choices_.provide_activation_token(
            base::is_acceptable_activation_token(token) ? std::string(token) : std::string());
    } else {
        g_debug("the tray host called %s: nothing to do", method);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

namespace {

void refuse(GDBusMethodInvocation* invocation) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "a click on the icon opens its menu");
}

// A left click whose refusal waits until the caller's program is known: while
// unanswered, the caller is still on the bus to be asked about.
struct HeldClick {
    StatusNotifierItem* item;
    GDBusMethodInvocation* invocation; // answered exactly once, by `refuse`
};

} // namespace

void StatusNotifierItem::refuse_activate(GDBusMethodInvocation* invocation, const char* sender) {
    if (popup_ == nullptr) {
        refuse(invocation);
        return;
    }
    if (asking_) {
        g_cancellable_cancel(asking_.get());
    }
    asking_ = adopt(g_cancellable_new());
    auto held = std::make_unique<HeldClick>(this, invocation);
    g_dbus_connection_call(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                           g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, asking_.get(),
                           &StatusNotifierItem::on_caller_known, held.release());
}

void StatusNotifierItem::on_caller_known(GObject* bus, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<HeldClick> held(static_cast<HeldClick*>(data));
    GError* raw_error = nullptr;
    const CPtr<GVariant, g_variant_unref> reply(
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &raw_error));
    const ErrorPtr error(raw_error);
    std::string host;
    if (reply) {
        guint32 pid = 0;
        g_variant_get(reply.get(), "(u)", &pid);
        host = program_name(pid);
    }
    refuse(held->invocation);
    // A click superseded by a newer one, or outliving its item: the item is
    // left alone.
    if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        return;
    }
    StatusNotifierItem* self = held->item;
    self->asking_.reset();
    if (error) {
        g_debug("cannot tell which tray host clicked the icon: %s", error->message);
    }
    if (std::ranges::find(hosts_that_open_the_menu, host) != hosts_that_open_the_menu.end()) {
        g_debug("the tray host (%s) opens the menu itself", host.c_str());
        return;
    }
    g_debug("the tray host (%s) leaves the menu to the icon: opening it at the pointer",
            host.empty() ? "unknown" : host.c_str());
    self->popup_->popup_at_pointer();
}

} // namespace krv::shell::tray
