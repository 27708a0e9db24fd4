/*
 * Checks web_sandbox_obstacle against a made-up host. A Machine holds environment variables,
 * executable paths, socket paths and whether bubblewrap can set up namespaces, and host_of turns
 * it into the SandboxHost callbacks the function queries. Each case edits a fresh default machine
 * and expects either no obstacle or an obstacle text that contains a given piece. A second test
 * counts the bubblewrap trial runs to show the trial comes after the cheaper checks.
 */
#include "shell/web_sandbox.hpp"

#include <gtest/gtest.h>
#include <map>
#include <set>

namespace krv::shell {
namespace {

// A made-up machine: these variables, these programs and sockets, and a
// bubblewrap that can or cannot set up its namespaces.
struct Machine {
    std::map<std::string, std::string> variables;
    std::set<std::string> programs{"/usr/bin/bwrap", "/usr/bin/xdg-dbus-proxy"};
    std::set<std::string> sockets{"/run/user/1000/bus"};
    bool namespaces = true;
};

// Every callback captures the machine by reference, so the machine must outlive the returned host.
// When given, trial_runs is raised on each bubblewrap trial and adds up across hosts.
SandboxHost host_of(const Machine& machine, int* trial_runs = nullptr) {
    return {
        .variable = [&machine](const char* name) -> std::optional<std::string> {
            const auto found = machine.variables.find(name);
            // An unset variable gives nullopt, which differs from a set but empty one.
            return found != machine.variables.end() ? std::optional(found->second) : std::nullopt;
        },
        .is_executable =
            [&machine](const std::string& path) { return machine.programs.contains(path); },
        .is_socket = [&machine](const std::string& path) { return machine.sockets.contains(path); },
        .bubblewrap_runs =
            [&machine, trial_runs] {
                if (trial_runs != nullptr) {
                    ++*trial_runs;
                }
                return machine.namespaces;
            },
    };
}

struct Case {
    const char* name;
    // How the machine differs from a desktop with both programs and no bus.
    void (*change)(Machine&);
    // A part of the obstacle's text, or nullptr when the sandbox can be on.
    const char* obstacle;
};

void session_bus(Machine& machine, const char* address) {
    machine.variables["DBUS_SESSION_BUS_ADDRESS"] = address;
}

// The default machine has both programs, the socket /run/user/1000/bus and working namespaces.
// Abstract and TCP addresses pass with no socket file to find. In the address list, the whole text
// after path=, semicolon included, is taken as the path, which no socket matches. The WebKit
// switch blocks the sandbox at "1" but not at "0".
const Case cases[] = {
    {"a desktop session", [](Machine& m) { session_bus(m, "unix:path=/run/user/1000/bus"); },
     nullptr},
    {"no session bus at all", [](Machine&) {}, nullptr},
    {"a bus address with a guid after the path",
     [](Machine& m) { session_bus(m, "unix:path=/run/user/1000/bus,guid=0123456789abcdef"); },
     nullptr},
    {"an abstract socket, which needs no folder",
     [](Machine& m) { session_bus(m, "unix:abstract=/tmp/dbus-x1y2,guid=0123"); }, nullptr},
    {"a bus over TCP", [](Machine& m) { session_bus(m, "tcp:host=localhost,port=4000"); }, nullptr},
    {"the accessibility bus named by the environment",
     [](Machine& m) { m.variables["AT_SPI_BUS_ADDRESS"] = "unix:path=/run/user/1000/bus"; },
     nullptr},
    {"WebKit's own switch turned off",
     [](Machine& m) { m.variables["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1"; },
     "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"},
    {"WebKit's own switch left on",
     [](Machine& m) { m.variables["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "0"; }, nullptr},
    {"no bubblewrap", [](Machine& m) { m.programs.erase("/usr/bin/bwrap"); }, "/usr/bin/bwrap"},
    {"no D-Bus filter", [](Machine& m) { m.programs.erase("/usr/bin/xdg-dbus-proxy"); },
     "/usr/bin/xdg-dbus-proxy"},
    {"namespaces refused (user namespaces off, a container)",
     [](Machine& m) { m.namespaces = false; }, "namespaces"},
    {"a session bus in a folder that does not exist",
     [](Machine& m) { session_bus(m, "unix:path=/nonexistent/bus"); },
     "unix:path=/nonexistent/bus"},
    {"a session bus whose socket is gone",
     [](Machine& m) { session_bus(m, "unix:path=/run/user/1000/gone"); },
     "unix:path=/run/user/1000/gone"},
    {"a list of addresses, read as one path up to the comma",
     [](Machine& m) { session_bus(m, "unix:path=/run/user/1000/bus;unix:path=/tmp/b"); },
     "names no socket"},
    {"an accessibility bus in a folder that does not exist",
     [](Machine& m) { m.variables["AT_SPI_BUS_ADDRESS"] = "unix:path=/nonexistent/at-spi/bus"; },
     "AT_SPI_BUS_ADDRESS"},
};

TEST(WebSandbox, OnOnlyWhereBubblewrapAndTheBusFilterCanStart) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine machine;
        // Only the case's change applies, since each case starts from a freshly built default
        // machine.
        c.change(machine);
        const auto obstacle = web_sandbox_obstacle(host_of(machine));
        if (c.obstacle == nullptr) {
            EXPECT_EQ(obstacle, std::nullopt);
        } else {
            ASSERT_TRUE(obstacle.has_value());
            EXPECT_NE(obstacle->find(c.obstacle), std::string::npos) << *obstacle;
        }
    }
}

// On the default machine every cheap check passes, so bubblewrap is tried once. With a missing bus
// socket, an obstacle is found without a second trial, and the shared counter stays at 1.
TEST(WebSandbox, BubblewrapIsTriedOnlyOnceTheCheapChecksPass) {
    int trial_runs = 0;
    Machine machine;
    EXPECT_FALSE(web_sandbox_obstacle(host_of(machine, &trial_runs)));
    EXPECT_EQ(trial_runs, 1);
    session_bus(machine, "unix:path=/nonexistent/bus");
    EXPECT_TRUE(web_sandbox_obstacle(host_of(machine, &trial_runs)));
    EXPECT_EQ(trial_runs, 1);
}

} // namespace
} // namespace krv::shell
