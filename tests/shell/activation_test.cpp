// The application on the session bus: the name and object it answers under,
// the token each Activate request brings, the quit action, and a second
// copy's request when the running copy answers, is missing or stays silent.

#include "shell/activation.hpp"
#include "shell/application.hpp"
#include "shell_test_support.hpp"

#include <chrono>
#include <cstdlib>
#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace krv::shell {
namespace {

using namespace std::chrono_literals;
using testing::wait_until;

GObjectPtr<GDBusConnection> session_bus() {
    return adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
}

bool has_owner(GDBusConnection* bus, const char* name) {
    const CPtr<GVariant, g_variant_unref> reply(g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        -1, nullptr, nullptr));
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply.get(), "(b)", &owned);
    }
    return owned;
}

// Runs the request on a thread of its own while this thread's main loop
// serves the running copy.
std::expected<void, std::string> request_while_serving(const std::string& name,
                                                       const ActivationTokens& tokens,
                                                       std::chrono::milliseconds timeout) {
    auto answer =
        std::async(std::launch::async, [&] { return request_activation(name, tokens, timeout); });
    EXPECT_TRUE(wait_until([&] { return answer.wait_for(0s) == std::future_status::ready; }));
    return answer.get();
}

// The shell's application under its own name, with an activate handler
// that records each request's token.
class Activation : public ::testing::Test {
protected:
    void SetUp() override {
        bus = session_bus();
        ASSERT_TRUE(bus);
        AppConfig config = testing::test_config();
        identifier = config.identity.identifier;
        path = application_object_path(identifier);
        auto created = App::create(
            std::move(config),
            {.on_activate = [this](App&, std::string_view token) { tokens.emplace_back(token); }});
        ASSERT_TRUE(created) << created.error();
        app = std::move(*created);
        ASSERT_TRUE(wait_until([&] { return has_owner(bus.get(), identifier.c_str()); }));
    }

    std::string identifier;
    std::string path;
    GObjectPtr<GDBusConnection> bus;
    std::unique_ptr<App> app;
    std::vector<std::string> tokens;
};

TEST(ApplicationObjectPath, FollowsTheIdentifier) {
    EXPECT_EQ(application_object_path("it.krveltrio.agent.gui"), "/it/krveltrio/agent/gui");
    EXPECT_EQ(application_object_path("org.example.my-app"), "/org/example/my_app");
}

TEST_F(Activation, EachRequestReachesTheHandlerWithTheTokenToPresentWith) {
    struct Case {
        ActivationTokens given;
        const char* token;
    };
    const std::vector<Case> cases = {
        {{"", ""}, ""},
        {{"wayland-token", ""}, "wayland-token"},
        {{"", "launcher_TIME1234"}, "launcher_TIME1234"},
        // A Wayland launcher may give both: the activation token serves.
        {{"wayland-token", "launcher_TIME1234"}, "wayland-token"},
        // What is not a sane token never reaches the display server.
        {{std::string(1025, 'a'), "launcher_TIME1234"}, "launcher_TIME1234"},
        {{std::string(64 * 1024, 'a'), ""}, ""},
        {{"", "launcher\n_TIME1234"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given.activation_token.substr(0, 40) + " / " + c.given.startup_id);
        tokens.clear();
        const auto asked = request_while_serving(identifier, c.given, 5s);
        ASSERT_TRUE(asked) << asked.error();
        ASSERT_TRUE(wait_until([&] { return !tokens.empty(); }));
        EXPECT_EQ(tokens, std::vector<std::string>{c.token});
    }
}

TEST_F(Activation, ATokenOfTheWrongTypeIsIgnoredAndQuitEndsTheRun) {
    struct Case {
        const char* interface;
        const char* method;
        const char* parameters; // GVariant text
        std::vector<std::string> tokens;
    };
    const std::vector<Case> cases = {
        {"org.freedesktop.Application",
         "Activate",
         "({'activation-token': <7>, 'desktop-startup-id': <'x_TIME5'>},)",
         {"x_TIME5"}},
        // What GNOME Shell's "Quit" sends.
        {"org.gtk.Actions", "Activate", "('quit', @av [], @a{sv} {})", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        tokens.clear();
        std::optional<std::string> outcome;
        g_dbus_connection_call(
            bus.get(), identifier.c_str(), path.c_str(), c.interface, c.method,
            g_variant_new_parsed(c.parameters), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                GError* raw_error = nullptr;
                const CPtr<GVariant, g_variant_unref> reply(
                    g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error));
                const ErrorPtr error(raw_error);
                *static_cast<std::optional<std::string>*>(data) = error ? error->message : "";
            },
            &outcome);
        ASSERT_TRUE(wait_until([&] { return outcome.has_value(); }));
        EXPECT_EQ(*outcome, "");
        EXPECT_EQ(tokens, c.tokens);
    }
    // The quit came before the loop: the run ends at once, with status 0.
    EXPECT_EQ(app->run(), 0);
}

TEST(ActivationRequest, FailsWithoutStartingAnythingWhenNoCopyAnswers) {
    const auto bus = session_bus();
    ASSERT_TRUE(bus);

    // Nobody owns the name: the bus says so at once rather than trying to
    // start a service for it (which would fail with ServiceUnknown).
    const auto missing = request_activation("org.example.NobodyHere", {}, 5s);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("NameHasNoOwner"), std::string::npos) << missing.error();
    EXPECT_FALSE(has_owner(bus.get(), "org.example.NobodyHere"));

    // A copy that owns the name and never answers: the request gives up.
    // (This thread's loop does not run while it waits, so the application
    // here cannot answer.)
    const AppConfig config = testing::test_config();
    const std::string& silent_copy = config.identity.identifier;
    auto silent = App::create(config, {});
    ASSERT_TRUE(silent) << silent.error();
    ASSERT_TRUE(wait_until([&] { return has_owner(bus.get(), silent_copy.c_str()); }));
    const auto started = std::chrono::steady_clock::now();
    const auto unanswered = request_activation(silent_copy, {}, 300ms);
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(unanswered);
    EXPECT_EQ(unanswered.error(), "Operation was cancelled");
    // Bounded: a request that never gives up would hang here.
    EXPECT_LT(waited, 10s);
}

TEST(LauncherTokens, OnlySaneOnesAreTakenAndTheOthersLeaveTheEnvironment) {
    struct Case {
        std::string value;
        std::string taken;
    };
    const std::vector<Case> cases = {
        {"launcher_TIME1234", "launcher_TIME1234"},
        {std::string(1024, 'a'), std::string(1024, 'a')},
        {std::string(1025, 'a'), ""},
        {"tab\tinside", ""},
        {"caff\xc3\xa8", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.substr(0, 40));
        setenv("DESKTOP_STARTUP_ID", c.value.c_str(), 1);
        setenv("XDG_ACTIVATION_TOKEN", c.value.c_str(), 1);
        const ActivationTokens tokens = take_launcher_tokens();
        EXPECT_EQ(tokens.startup_id, c.taken);
        EXPECT_EQ(tokens.activation_token, c.taken);
        // A dropped token is gone for the toolkit too.
        EXPECT_EQ(std::getenv("DESKTOP_STARTUP_ID") != nullptr, !c.taken.empty());
    }
    unsetenv("DESKTOP_STARTUP_ID");
    unsetenv("XDG_ACTIVATION_TOKEN");
}

TEST(ActivationRequest, WithoutASessionBusFailsAtOnce) {
    struct Variable {
        const char* name;
        std::optional<std::string> saved;
    };
    std::vector<Variable> variables{{"DBUS_SESSION_BUS_ADDRESS", {}}, {"XDG_RUNTIME_DIR", {}}};
    for (Variable& variable : variables) {
        if (const char* value = std::getenv(variable.name)) {
            variable.saved = value;
        }
    }
    // No address, and a runtime folder without a bus socket: nothing to
    // launch a bus for.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("XDG_RUNTIME_DIR", "/nonexistent", 1);
    const auto asked = request_activation("org.example.Anyone", {}, 5s);
    for (const Variable& variable : variables) {
        if (variable.saved) {
            setenv(variable.name, variable.saved->c_str(), 1);
        } else {
            unsetenv(variable.name);
        }
    }
    ASSERT_FALSE(asked);
    EXPECT_EQ(asked.error(), "no session bus");
}

} // namespace
} // namespace krv::shell
