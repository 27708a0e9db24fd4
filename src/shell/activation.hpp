#pragma once

// Reaching the running copy from outside: on the session bus it owns its
// application identifier as a well-known name and answers
// org.freedesktop.Application at the identifier's object path, as desktop
// launchers and `gdbus call` expect of a single-instance application. A
// second copy uses the same interface to ask it to come to the front.

#include "base/gobject_ptr.hpp"

#include <chrono>
#include <expected>
#include <functional>
#include <gio/gio.h>
#include <memory>
#include <string>
#include <string_view>

namespace krv::shell {

// "/" and the identifier with its dots as slashes and its dashes as
// underscores: "it.example.app" -> "/it/example/app".
std::string application_object_path(std::string_view identifier);

// The launcher's tokens that let the activated copy take the focus.
struct ActivationTokens {
    std::string activation_token; // XDG_ACTIVATION_TOKEN (Wayland)
    std::string startup_id;       // DESKTOP_STARTUP_ID (X11, and Wayland launchers)
};

// Receives each Activate request, on the main thread, with the token to
// present a window with (empty when the caller gave none).
using ActivationListener = std::function<void(std::string_view activation_token)>;

class ActivationService {
public:
    // Exports the interface and asks for the name; a copy that does not get
    // the name waits in the bus's queue for it. Fails without a session bus.
    static std::expected<std::unique_ptr<ActivationService>, std::string>
    start(const std::string& identifier, ActivationListener on_activate);
    ~ActivationService();
    ActivationService(const ActivationService&) = delete;
    ActivationService& operator=(const ActivationService&) = delete;

private:
    ActivationService(GDBusConnection* bus, std::string identifier, ActivationListener on_activate);

    static void call_method(GDBusConnection*, const char* sender, const char* path,
                            const char* interface, const char* method, GVariant* parameters,
                            GDBusMethodInvocation* invocation, gpointer self);
    static void on_name_acquired(GDBusConnection*, const char* name, gpointer self);
    static void on_name_lost(GDBusConnection*, const char* name, gpointer self);

    GObjectPtr<GDBusConnection> bus_;
    std::string identifier_;
    ActivationListener on_activate_;
    guint registration_ = 0;
    guint name_owner_ = 0;
};

// The launcher's tokens from the environment (XDG_ACTIVATION_TOKEN,
// DESKTOP_STARTUP_ID). One that is not a sane token is dropped, from the
// environment too, before the toolkit hands it to the display server.
ActivationTokens take_launcher_tokens();

// Without a session bus to find, GLib (and the accessibility bridge) would
// launch one whose daemons outlive the program: the bus is marked disabled
// instead (DBUS_SESSION_BUS_ADDRESS=disabled:), and the program runs without
// the features it brings, which it logs. Gives whether there is a bus.
// Before any thread starts.
bool forbid_launching_a_session_bus();

// Asks the copy that owns `identifier` on the session bus to activate,
// passing `tokens`. Never starts a copy through the bus, never uses a bus
// that would have to be launched for it, and gives up after `timeout` in all.
std::expected<void, std::string> request_activation(const std::string& identifier,
                                                    const ActivationTokens& tokens,
                                                    std::chrono::milliseconds timeout);

} // namespace krv::shell
