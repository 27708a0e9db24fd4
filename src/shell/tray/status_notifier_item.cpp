#include "shell/tray/status_notifier_item.hpp"

#include "base/activation_token.hpp"
#include "shell/tray/tray_image.hpp"

namespace krv::shell::tray {

namespace {

constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* menu_path = "/MenuBar";
constexpr const char* item_interface = "org.kde.StatusNotifierItem";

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
                              ChoiceQueue& choices) {
    std::unique_ptr<StatusNotifierItem> item(new StatusNotifierItem(bus, options, choices));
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
                                       ChoiceQueue& choices)
    : bus_(adopt(static_cast<GDBusConnection*>(g_object_ref(bus)))),
      properties_(property_table(options)), choices_(choices) {}

StatusNotifierItem::~StatusNotifierItem() {
    if (registration_ != 0) {
        g_dbus_connection_unregister_object(bus_.get(), registration_);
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

// The host opens the menu itself (ItemIsMenu), and clicks on the icon have no
// action of their own, so the other methods only acknowledge the call. A host
// on Wayland gives an activation token before it sends the menu's event.
void StatusNotifierItem::call_method(GDBusConnection*, const char*, const char*, const char*,
                                     const char* method, GVariant* parameters,
                                     GDBusMethodInvocation* invocation, gpointer self) {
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
        static_cast<StatusNotifierItem*>(self)->choices_.provide_activation_token(
            base::is_acceptable_activation_token(token) ? std::string(token) : std::string());
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

} // namespace krv::shell::tray
