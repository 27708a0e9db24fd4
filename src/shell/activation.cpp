#include "shell/activation.hpp"

#include "base/activation_token.hpp"

#include <cstdlib>
#include <sys/stat.h>
#include <utility>

namespace krv::shell {

namespace {

constexpr const char* application_interface = "org.freedesktop.Application";

constexpr const char* introspection = R"xml(<node>
  <interface name="org.freedesktop.Application">
    <method name="Activate"><arg name="platform_data" type="a{sv}" direction="in"/></method>
    <method name="Open"><arg name="uris" type="as" direction="in"/><arg name="platform_data" type="a{sv}" direction="in"/></method>
    <method name="ActivateAction"><arg name="action_name" type="s" direction="in"/><arg name="parameter" type="av" direction="in"/><arg name="platform_data" type="a{sv}" direction="in"/></method>
  </interface>
</node>)xml";

// Launchers on Wayland give an xdg-activation token, and often the same text
// as the startup id; on X11 only the startup id.
std::string token_from(GVariant* platform_data) {
    for (const char* key : {"activation-token", "desktop-startup-id"}) {
        const char* token = nullptr;
        if (!g_variant_lookup(platform_data, key, "&s", &token) || *token == '\0') {
            continue;
        }
        if (base::is_acceptable_activation_token(token)) {
            return token;
        }
        g_debug("dropped the %s of an activation request: not up to %zu bytes of printable ASCII",
                key, base::max_activation_token_length);
    }
    return {};
}

// The session bus's address as GLib would find it, short of launching one:
// DBUS_SESSION_BUS_ADDRESS, else the per-user bus socket.
std::expected<std::string, std::string> session_bus_address() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0') {
        return address;
    }
    const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    if (runtime_dir != nullptr && *runtime_dir != '\0') {
        const std::string socket = std::string(runtime_dir) + "/bus";
        struct stat info {};
        if (stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
            const CharPtr escaped(g_dbus_address_escape_value(socket.c_str()));
            return std::string("unix:path=") + escaped.get();
        }
    }
    return std::unexpected("no session bus");
}

GVariant* platform_data(const ActivationTokens& tokens) {
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    if (!tokens.activation_token.empty()) {
        g_variant_dict_insert(&dict, "activation-token", "s", tokens.activation_token.c_str());
    }
    if (!tokens.startup_id.empty()) {
        g_variant_dict_insert(&dict, "desktop-startup-id", "s", tokens.startup_id.c_str());
    }
    return g_variant_dict_end(&dict);
}

// One connection and one call on a private main context, under one deadline.
struct Request {
    Request(std::string name, GVariant* data) : identifier(std::move(name)), parameters(data) {}

    std::string identifier;
    GVariant* parameters; // floating until the call takes it
    GObjectPtr<GCancellable> cancellable = adopt(g_cancellable_new());
    GObjectPtr<GDBusConnection> bus;
    std::string error;
    bool done = false;

    void finish(GError* raw_error) {
        const ErrorPtr failure(raw_error);
        if (failure) {
            error = failure->message;
        }
        done = true;
    }

    static void on_connected(GObject*, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<Request*>(data);
        GError* raw_error = nullptr;
        self->bus = adopt(g_dbus_connection_new_for_address_finish(result, &raw_error));
        if (!self->bus) {
            self->finish(raw_error);
            return;
        }
        const std::string path = application_object_path(self->identifier);
        g_dbus_connection_call(self->bus.get(), self->identifier.c_str(), path.c_str(),
                               application_interface, "Activate",
                               g_variant_new_tuple(&self->parameters, 1), nullptr,
                               G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, self->cancellable.get(),
                               &Request::on_answered, self);
        self->parameters = nullptr;
    }

    static void on_answered(GObject* bus, GAsyncResult* result, gpointer data) {
        GError* raw_error = nullptr;
        const CPtr<GVariant, g_variant_unref> reply(
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &raw_error));
        static_cast<Request*>(data)->finish(raw_error);
    }
};

} // namespace

std::string application_object_path(std::string_view identifier) {
    std::string path = "/";
    for (char c : identifier) {
        path += c == '.' ? '/' : c == '-' ? '_' : c;
    }
    return path;
}

ActivationService::ActivationService(GDBusConnection* bus, std::string identifier,
                                     ActivationListener on_activate)
    : bus_(adopt(static_cast<GDBusConnection*>(g_object_ref(bus)))),
      identifier_(std::move(identifier)), on_activate_(std::move(on_activate)) {}

std::expected<std::unique_ptr<ActivationService>, std::string>
ActivationService::start(const std::string& identifier, ActivationListener on_activate) {
    if (!g_dbus_is_name(identifier.c_str()) || g_dbus_is_unique_name(identifier.c_str())) {
        return std::unexpected("`" + identifier + "` is not a well-known bus name");
    }
    GError* raw_error = nullptr;
    const auto bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
    if (!bus) {
        const ErrorPtr error(raw_error);
        return std::unexpected(std::string("no session bus: ") + error->message);
    }
    std::unique_ptr<ActivationService> service(
        new ActivationService(bus.get(), identifier, std::move(on_activate)));
    const auto info = CPtr<GDBusNodeInfo, g_dbus_node_info_unref>(
        g_dbus_node_info_new_for_xml(introspection, nullptr));
    static const GDBusInterfaceVTable vtable{&ActivationService::call_method, nullptr, nullptr, {}};
    service->registration_ = g_dbus_connection_register_object(
        bus.get(), application_object_path(identifier).c_str(),
        g_dbus_node_info_lookup_interface(info.get(), application_interface), &vtable,
        service.get(), nullptr, &raw_error);
    if (service->registration_ == 0) {
        const ErrorPtr error(raw_error);
        return std::unexpected(std::string("cannot export the application: ") + error->message);
    }
    ActivationService* self = service.get();
    self->name_owner_ = g_bus_own_name_on_connection(
        bus.get(), identifier.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
        &ActivationService::on_name_acquired, &ActivationService::on_name_lost, self, nullptr);
    return service;
}

ActivationService::~ActivationService() {
    if (name_owner_ != 0) {
        g_bus_unown_name(name_owner_);
    }
    if (registration_ != 0) {
        g_dbus_connection_unregister_object(bus_.get(), registration_);
    }
}

// Activate brings the application to the front; it has no documents to open
// and no actions to run, so it refuses the other two.
void ActivationService::call_method(GDBusConnection*, const char*, const char*, const char*,
                                    const char* method, GVariant* parameters,
                                    GDBusMethodInvocation* invocation, gpointer data) {
    if (!g_str_equal(method, "Activate")) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_NOT_SUPPORTED,
                                              "%s is not supported", method);
        return;
    }
    const auto platform_data =
        CPtr<GVariant, g_variant_unref>(g_variant_get_child_value(parameters, 0));
    const std::string token = token_from(platform_data.get());
    g_dbus_method_invocation_return_value(invocation, nullptr);
    g_debug("activated over the session bus (%s)",
            token.empty() ? "without a token" : "with a token");
    // The handler may end the service: nothing of it is used after the call.
    const ActivationListener handler = static_cast<ActivationService*>(data)->on_activate_;
    if (handler) {
        handler(token);
    }
}

void ActivationService::on_name_acquired(GDBusConnection*, const char* name, gpointer) {
    g_debug("owns %s on the session bus", name);
}

void ActivationService::on_name_lost(GDBusConnection*, const char* name, gpointer) {
    g_debug("does not own %s on the session bus (another copy holds it, or no bus)", name);
}

std::expected<void, std::string> request_activation(const std::string& identifier,
                                                    const ActivationTokens& tokens,
                                                    std::chrono::milliseconds timeout) {
    const auto address = session_bus_address();
    if (!address) {
        return std::unexpected(address.error());
    }
    const CPtr<GMainContext, g_main_context_unref> context(g_main_context_new());
    g_main_context_push_thread_default(context.get());
    Request request(identifier, platform_data(tokens));
    const CPtr<GSource, g_source_unref> deadline(
        g_timeout_source_new(static_cast<guint>(timeout.count())));
    g_source_set_callback(
        deadline.get(),
        [](gpointer cancellable) {
            g_cancellable_cancel(static_cast<GCancellable*>(cancellable));
            return G_SOURCE_REMOVE;
        },
        request.cancellable.get(), nullptr);
    g_source_attach(deadline.get(), context.get());
    g_dbus_connection_new_for_address(
        address->c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, request.cancellable.get(), &Request::on_connected, &request);
    while (!request.done) {
        g_main_context_iteration(context.get(), TRUE);
    }
    g_source_destroy(deadline.get());
    g_main_context_pop_thread_default(context.get());
    if (request.parameters != nullptr) {
        g_variant_unref(g_variant_ref_sink(request.parameters));
    }
    if (!request.error.empty()) {
        return std::unexpected(request.error);
    }
    return {};
}

ActivationTokens take_launcher_tokens() {
    const auto take = [](const char* name) -> std::string {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0') {
            return {};
        }
        if (base::is_acceptable_activation_token(value)) {
            return value;
        }
        g_debug("dropped %s: not up to %zu bytes of printable ASCII", name,
                base::max_activation_token_length);
        ::unsetenv(name);
        return {};
    };
    return {.activation_token = take("XDG_ACTIVATION_TOKEN"),
            .startup_id = take("DESKTOP_STARTUP_ID")};
}

bool forbid_launching_a_session_bus() {
    if (session_bus_address()) {
        return true;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    g_message("no session bus: running without one (no activation over the bus; the tray icon "
              "only where an XEmbed tray shows it)");
    return false;
}

} // namespace krv::shell
