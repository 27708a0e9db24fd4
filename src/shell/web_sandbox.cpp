#include "shell/web_sandbox.hpp"

#include <array>
#include <sys/stat.h>
#include <unistd.h>

namespace krv::shell {
namespace {

// The paths WebKit's build has for the two programs; it looks nowhere else.
constexpr const char* bubblewrap = "/usr/bin/bwrap";
constexpr const char* dbus_proxy = "/usr/bin/xdg-dbus-proxy";

// The folders WebKit binds into every sandbox without a fallback, and the
// namespaces it unshares for a web process: a trial run with all of them
// fails wherever WebKit's own run would (user namespaces switched off or
// restricted, a container without the rights to mount, a missing folder).
constexpr std::array trial_arguments{
    bubblewrap,
    "--ro-bind",
    "/",
    "/",
    "--ro-bind",
    "/etc",
    "/etc",
    "--ro-bind",
    "/sys/block",
    "/sys/block",
    "--ro-bind",
    "/sys/bus",
    "/sys/bus",
    "--ro-bind",
    "/sys/class",
    "/sys/class",
    "--ro-bind",
    "/sys/dev",
    "/sys/dev",
    "--ro-bind",
    "/sys/devices",
    "/sys/devices",
    "--proc",
    "/proc",
    "--dev",
    "/dev",
    "--unshare-pid",
    "--unshare-uts",
    "--unshare-ipc",
    "--unshare-net",
    "--die-with-parent",
    "--",
    "true",
    static_cast<const char*>(nullptr),
};

bool trial_run_succeeds() {
    int wait_status = 0;
    if (!g_spawn_sync(
            nullptr, const_cast<char**>(trial_arguments.data()), nullptr,
            static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
            nullptr, nullptr, nullptr, nullptr, &wait_status, nullptr)) {
        return false;
    }
    return g_spawn_check_wait_status(wait_status, nullptr);
}

// The socket of a bus at `address` that the D-Bus filter reaches through a
// folder bound into its sandbox, read as WebKit reads it: the first `path=`
// of a `unix:` address, up to the next comma. Other addresses (abstract
// sockets, TCP) bind nothing.
std::optional<std::string> bound_socket(const std::string& address) {
    if (!address.starts_with("unix:")) {
        return std::nullopt;
    }
    const auto key = address.find("path=");
    if (key == std::string::npos) {
        return std::nullopt;
    }
    const auto start = key + std::string_view("path=").size();
    return address.substr(start, address.find(',', start) - start);
}

} // namespace

SandboxHost this_machine() {
    return {
        .variable = [](const char* name) -> std::optional<std::string> {
            const char* value = g_getenv(name);
            return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
        },
        .is_executable = [](const std::string& path) { return access(path.c_str(), X_OK) == 0; },
        .is_socket =
            [](const std::string& path) {
                struct stat status {};
                return stat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
            },
        .bubblewrap_runs = trial_run_succeeds,
    };
}

std::optional<std::string> web_sandbox_obstacle(const SandboxHost& host) {
    // WebKit's own switch for debugging, which it obeys over the program.
    if (const auto off = host.variable("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS");
        off && *off != "0") {
        return "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS is set";
    }
    for (const char* program : {bubblewrap, dbus_proxy}) {
        if (!host.is_executable(program)) {
            return std::string(program) + " cannot be run";
        }
    }
    // The session bus is filtered whenever its address is set, the
    // accessibility bus whenever one is found (named by the environment, or
    // given by the running accessibility service, whose socket exists). A
    // socket whose folder is missing ends the program; a missing socket
    // leaves the web process warning on standard error that it has no bus.
    for (const char* bus : {"DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS"}) {
        const auto address = host.variable(bus);
        if (!address) {
            continue;
        }
        if (const auto socket = bound_socket(*address); socket && !host.is_socket(*socket)) {
            return std::string(bus) + " names no socket: " + *address;
        }
    }
    if (!host.bubblewrap_runs()) {
        return "bubblewrap cannot set up its namespaces here";
    }
    return std::nullopt;
}

void sandbox_web_processes_where_possible(WebKitWebContext* context, const SandboxHost& host) {
    if (const auto obstacle = web_sandbox_obstacle(host)) {
        // A security downgrade the user should be able to find.
        g_warning("web processes run without their sandbox: %s", obstacle->c_str());
        return;
    }
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    g_debug("web processes run inside bubblewrap");
}

} // namespace krv::shell
