#pragma once

// Reaching the running copy from outside: on the session bus it owns its
// application identifier as a well-known name and answers
// org.freedesktop.Application at the identifier's object path, as desktop
// launchers and `gdbus call` expect of a single-instance application. A
// second copy uses the same interface to ask it to come to the front, with
// the tokens its own launcher gave it.

#include <chrono>
#include <expected>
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

// The launcher's tokens from the environment. One that is not an acceptable
// token (see base/activation_token.hpp) is removed from the environment,
// with a debug line, so that GTK, which reads the startup id as the display
// opens and hands it to the display server, never sees it either. Before any
// thread starts.
ActivationTokens take_launcher_tokens();

// The session bus's address as GLib would find it, short of launching one:
// DBUS_SESSION_BUS_ADDRESS, else the per-user bus socket.
std::expected<std::string, std::string> session_bus_address();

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
