// Messages a page may post to the bridge's channel that the bridge script
// itself would never send: each gets a clear rejection, and the bridge keeps
// answering afterwards. The program's own command set answers, over a
// service that always reports a status.

#include "commands/command_set.hpp"
#include "shell/bridge/script_bridge.hpp"
#include "shell_test_support.hpp"

#include <gtest/gtest.h>

namespace krv::shell {
namespace {

using testing::run_script;

class BridgeMessagesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto built =
            App::create(testing::test_config(),
                        {.commands = commands::make_dispatcher([](const protocol::Request&) {
                             return protocol::Response(protocol::Status{});
                         }),
                         .sections = {testing::test_section()}});
        ASSERT_TRUE(built) << built.error();
        app = std::move(*built);
        ASSERT_TRUE(testing::wait_for_page(app->window()->web_view(), "krv://app/index.html"));
    }
    static void TearDownTestSuite() { app.reset(); }

    // Posts `message` (a JavaScript expression) straight to the channel, from
    // the bridge's own script world where it lives, and gives the envelope
    // that comes back. A message of tens of MiB is copied and read several
    // times over on its way between the two processes: a few seconds on a
    // quiet machine, many times that on a busy one.
    static nlohmann::json post(const std::string& message) {
        const std::string result = run_script(
            app->window()->web_view(),
            "return JSON.parse(await webkit.messageHandlers.krv.postMessage(" + message + "));",
            bridge_world, std::chrono::minutes(2));
        return nlohmann::json::parse(result, nullptr, false);
    }

    static inline std::unique_ptr<App> app;
};

nlohmann::json rejected(const std::string& text) {
    return {{"ok", false}, {"error", text}};
}

TEST_F(BridgeMessagesTest, MalformedMessagesAreRejectedWithAReason) {
    const nlohmann::json malformed = rejected("malformed script bridge call");
    const nlohmann::json enrolla_url = rejected(page_call::invalid_argument("url", "enrolla"));
    struct Case {
        const char* what;
        std::string message;
        nlohmann::json expected;
    };
    const std::vector<Case> cases{
        {"not JSON", "'{\"kind\": \"command\", \"name\": '", malformed},
        {"empty", "''", malformed},
        {"an array", "'[\"command\", \"stato\"]'", malformed},
        {"a string", "'\"stato\"'", malformed},
        {"a number", "'42'", malformed},
        {"null", "'null'", malformed},
        {"no kind", "'{\"name\": \"stato\"}'", malformed},
        {"a name that is not a string", "'{\"kind\": \"command\", \"name\": [\"stato\"]}'",
         malformed},
        {"not text at all", "undefined", malformed},
        {"arguments a number", "'{\"kind\": \"command\", \"name\": \"enrolla\", \"args\": 5}'",
         enrolla_url},
        {"arguments an array",
         "'{\"kind\": \"command\", \"name\": \"enrolla\", \"args\": [\"https://x\", \"T\"]}'",
         enrolla_url},
        {"arguments a string", "'{\"kind\": \"command\", \"name\": \"enrolla\", \"args\": \"u\"}'",
         enrolla_url},
        {"nesting a million deep", "'['.repeat(1000000) + ']'.repeat(1000000)", malformed},
        {"unclosed nesting",
         "'{\"kind\": \"command\", \"name\": \"stato\", \"args\": ' + "
         "'{\"a\":'.repeat(500000)",
         malformed},
        {"a 64 MiB string", "'\"' + 'x'.repeat(64 << 20) + '\"'", malformed},
        {"a 64 MiB unterminated string",
         "'{\"kind\": \"command\", \"name\": \"' + "
         "'x'.repeat(64 << 20)",
         malformed},
        {"a 16 MiB argument value",
         "JSON.stringify({ kind: 'command', name: 'enrolla', args: { url: 7, token: "
         "'t'.repeat(16 << 20) } })",
         enrolla_url},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(post(c.message), c.expected) << c.what;
    }
}

TEST_F(BridgeMessagesTest, HugeAndDeepValuesThatAreWellFormedStillGetTheirAnswer) {
    // Arguments `stato` does not read, nested deep.
    EXPECT_EQ(post("'{\"kind\": \"command\", \"name\": \"stato\", \"args\": ' + "
                   "'['.repeat(100000) + ']'.repeat(100000) + '}'")["ok"],
              true);
    // A 16 MiB command name is simply not a command.
    const nlohmann::json unknown =
        post("JSON.stringify({ kind: 'command', name: 'y'.repeat(16 << 20) })");
    EXPECT_EQ(unknown, rejected(page_call::command_not_found(std::string(16 << 20, 'y'))));
}

TEST_F(BridgeMessagesTest, TheBridgeAnswersAsBeforeAfterwards) {
    const std::string result =
        run_script(app->window()->web_view(), "return await __KRV__.core.invoke('stato');");
    EXPECT_EQ(nlohmann::json::parse(result, nullptr, false)["stato"], "NonArruolato") << result;
}

} // namespace
} // namespace krv::shell
