/*
 * Finds the session bus without launching one, vets the launcher's activation tokens, and asks a
 * running copy to activate over org.freedesktop.Application. request_activation builds the
 * platform data from the tokens and drives a Request through two asynchronous steps: connecting to
 * the bus address, then calling Activate at the identifier's object path. It spins a private main
 * context until the Request marks itself done. One cancellable, fired by a timeout source on that
 * context, aborts whichever step is pending, so the whole exchange stays within the timeout.
 */
#include "shell/activation.hpp"

#include "base/activation_token.hpp"
#include "base/gobject_ptr.hpp"

#include <cstdlib>
#include <gio/gio.h>
#include <sys/stat.h>
#include <utility>

namespace krv::shell {

namespace {

constexpr const char* application_interface = "org.freedesktop.Application";

} // namespace

std::expected<std::string, std::string> session_bus_address() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0') {
        return address;
    }
    // Only the per-user socket is probed, and only something of socket type there counts.
    const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    if (runtime_dir != nullptr && *runtime_dir != '\0') {
        const std::string socket = std::string(runtime_dir) + "/bus";
        struct stat info {};
        if (stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
            // The path is escaped as a D-Bus address value, so a ',' or ';' in the runtime
            // directory cannot split the address.
            const CharPtr escaped(g_dbus_address_escape_value(socket.c_str()));
            return std::string("unix:path=") + escaped.get();
        }
    }
    return std::unexpected("no session bus");
}

namespace {

// Gives a floating a{sv} dictionary holding only the non-empty tokens; with neither token it is
// empty, and Activate still receives it.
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
    // Set once, by finish, from either callback; request_activation's loop waits on it.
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
        // When the deadline cancels the connect, this fails with the cancellation error, which
        // becomes the message.
        self->bus = adopt(g_dbus_connection_new_for_address_finish(result, &raw_error));
        if (!self->bus) {
            self->finish(raw_error);
            return;
        }
        const std::string path = application_object_path(self->identifier);
        // g_variant_new_tuple takes the floating parameters, so the pointer is cleared right
        // after; the caller frees them only when the call was never made. NO_AUTO_START keeps the
        // bus from starting a copy to receive it, and -1 leaves GDBus's default timeout, with the
        // deadline source bounding the call instead.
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
        // The reply itself is dropped; only success or the error matters.
        static_cast<Request*>(data)->finish(raw_error);
    }
};

} // namespace

ActivationTokens take_launcher_tokens() {
    const auto take = [](const char* name) -> std::string {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0') {
            return {};
        }
        // An unacceptable value is also removed from the environment, so later readers never see
        // it.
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
    g_message("no session bus: running without one (no activation or quitting over the bus, "
              "the tray icon only where an XEmbed tray shows it)");
    return false;
}

std::string application_object_path(std::string_view identifier) {
    std::string path = "/";
    for (char c : identifier) {
        // Other characters are copied as they are: "org.kr-v" gives "/org/kr_v".
        path += c == '.' ? '/' : c == '-' ? '_' : c;
    }
    return path;
}

std::expected<void, std::string> request_activation(const std::string& identifier,
                                                    const ActivationTokens& tokens,
                                                    std::chrono::milliseconds timeout) {
    const auto address = session_bus_address();
    if (!address) {
        return std::unexpected(address.error());
    }
    const CPtr<GMainContext, g_main_context_unref> context(g_main_context_new());
    // As thread default, this context is where GIO dispatches both callbacks; the timeout is
    // attached to it as well.
    g_main_context_push_thread_default(context.get());
    Request request(identifier, platform_data(tokens));
    // When it fires it cancels the shared cancellable, so the pending connect or call completes
    // with an error and the loop below ends.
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
    // Only this context is iterated, so the program's other sources wait meanwhile.
    while (!request.done) {
        g_main_context_iteration(context.get(), TRUE);
    }
    // The timeout is removed in case the exchange finished first, so it never fires after request
    // and its cancellable are gone.
    g_source_destroy(deadline.get());
    g_main_context_pop_thread_default(context.get());
    // Non-null only when connecting failed: the floating variant is sunk and released here.
    if (request.parameters != nullptr) {
        g_variant_unref(g_variant_ref_sink(request.parameters));
    }
    if (!request.error.empty()) {
        return std::unexpected(request.error);
    }
    return {};
}

} // namespace krv::shell
