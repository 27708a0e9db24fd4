#pragma once

// WebKit's web-process sandbox: each web process runs inside bubblewrap, its
// session and accessibility buses reached through xdg-dbus-proxy. WebKit ends
// the whole program when either of them fails to start (a missing program,
// namespaces the system refuses, a bus socket whose folder does not exist),
// and a web process whose filtered bus leads nowhere warns on standard error:
// the sandbox is asked for only once what they need is known to be there.

#include <functional>
#include <optional>
#include <string>
#include <webkit2/webkit2.h>

namespace krv::shell {

// The machine as the check sees it; tests hand it a made-up one.
struct SandboxHost {
    // An environment variable's value, nothing when it is unset.
    std::function<std::optional<std::string>(const char* name)> variable;
    std::function<bool(const std::string& path)> is_executable;
    std::function<bool(const std::string& path)> is_socket;
    // Whether bubblewrap can set up the namespaces and folders WebKit asks of it.
    std::function<bool()> bubblewrap_runs;
};

// This machine: its environment, its files and a trial run of bubblewrap.
SandboxHost this_machine();

// Why the web processes cannot run sandboxed on `host`, nothing when they can.
std::optional<std::string> web_sandbox_obstacle(const SandboxHost& host);

// Turns the sandbox on for the context's web processes when nothing stands
// in its way, and otherwise warns, saying why it stays off.
// Call before any web process starts.
void sandbox_web_processes_where_possible(WebKitWebContext* context,
                                          const SandboxHost& host = this_machine());

} // namespace krv::shell
