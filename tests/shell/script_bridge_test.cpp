/*
 * Drives the script bridge from inside the test page. Each case is a script expression awaited in
 * the page, and its outcome, read back as JSON, is compared with a fulfilled value or a rejection.
 * Most cases share the suite's one application. One test builds its own application with a wider
 * grant, and another builds one to load a page outside the application's scheme.
 */
#include "shell/bridge/script_bridge.hpp"
#include "shell_test_support.hpp"

#include <gtest/gtest.h>

namespace krv::shell {
namespace {

using testing::run_script;
using testing::wait_until;

// The try/catch runs inside the async body, so a rejection comes back as an object rather than as
// a script exception: `__KRV__.core.invoke('fail')` gives {"type": "string", "error": "it
// failed"}. The parse is the throwing kind, so the "timeout" or "exception: …" text from
// run_script throws here instead of comparing.
nlohmann::json call_in(WebKitWebView* view, const std::string& expression,
                       const char* world = nullptr) {
    return nlohmann::json::parse(
        run_script(view,
                   "try { return { value: await " + expression +
                       " }; } catch (e) { return { type: typeof e, error: e }; }",
                   world));
}

// One application for the whole suite: its page loads once.
class ScriptBridgeTest : public testing::SharedAppTest {
protected:
    // Static because the application it reaches is the suite's static member.
    static nlohmann::json call(const std::string& expression, const char* world = nullptr) {
        return call_in(app->window()->web_view(), expression, world);
    }
};

// Rejections from the bridge arrive as plain strings, so the caught value's typeof is "string".
nlohmann::json rejected(const std::string& text) {
    return {{"type", "string"}, {"error", text}};
}

nlohmann::json fulfilled(const nlohmann::json& value) {
    return {{"value", value}};
}

TEST_F(ScriptBridgeTest, SettlesEachCallWithItsOutcome) {
    struct Case {
        std::string expression;
        nlohmann::json expected;
        const char* world = nullptr; // the bridge's own for its channel
    };
    // With no world, the expression runs in the page's own world, where only `__KRV__` is in
    // reach. The bridge_world cases post raw text to the channel and parse its {ok, error} or {ok,
    // value} answer themselves.
    const std::vector<Case> cases{
        // The program's commands: no grant needed.
        {"__KRV__.core.invoke('echo', { a: [1, 'x'] })", fulfilled({{"echo", {{"a", {1, "x"}}}}})},
        {"__KRV__.core.invoke('echo')", fulfilled({{"echo", nlohmann::json::object()}})},
        {"__KRV__.core.invoke('fail')", rejected("it failed")},
        {"__KRV__.core.invoke('later')", fulfilled({{"late", true}})},
        {"__KRV__.core.invoke('drop')", rejected("command `drop` gave no response")},
        {"__KRV__.core.invoke('malformed')", rejected("the command's outcome is not valid JSON")},
        {"__KRV__.core.invoke('nope')", rejected(page_call::command_not_found("nope"))},
        // Granted queries.
        {"__KRV__.app.getVersion()", fulfilled("9.8.7")},
        {"__KRV__.app.getName()", fulfilled("Shell Test")},
        {"__KRV__.app.getIdentifier()", fulfilled("org.example.ShellTest")},
        {"__KRV__.window.title()", fulfilled("Shell test")},
        {"__KRV__.window.isVisible()", fulfilled(false)},
        // Outside the grant.
        {"__KRV__.window.setSize({ width: 500, height: 600 })",
         rejected("operation window.setSize not allowed on window main")},
        {"__KRV__.window.close()", rejected("operation window.close not allowed on window main")},
        {"__KRV__.autostart.enable()",
         rejected("operation autostart.enable not allowed on window main")},
        // Arguments follow JSON's rules.
        {"__KRV__.core.invoke('echo', { f: () => 1, a: undefined, b: null })",
         fulfilled({{"echo", {{"b", nullptr}}}})},
        {"(() => { const o = {}; o.o = o; return __KRV__.core.invoke('echo', o); })()",
         rejected("JSON.stringify cannot serialize cyclic structures.")},
        // Straight to the channel, in its own world: unknown operations and
        // malformed calls.
        {"webkit.messageHandlers.krv.postMessage('{\"kind\": \"operation\", \"name\": "
         "\"window.fly\"}')"
         ".then(JSON.parse)",
         fulfilled({{"ok", false}, {"error", page_call::command_not_found("window.fly")}}),
         bridge_world},
        {"webkit.messageHandlers.krv.postMessage('hello').then(JSON.parse)",
         fulfilled({{"ok", false}, {"error", "malformed script bridge call"}}), bridge_world},
        {"webkit.messageHandlers.krv.postMessage({ kind: 'command', name: 'echo' })"
         ".then(JSON.parse)",
         fulfilled({{"ok", false}, {"error", "malformed script bridge call"}}), bridge_world},
        // What the relay tells of a handshake it ignored is only logged.
        {"webkit.messageHandlers.krv.postMessage('{\"kind\": \"notice\", \"name\": "
         "\"a second handshake\"}').then(JSON.parse)",
         fulfilled({{"ok", true}, {"value", nullptr}}), bridge_world},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(call(c.expression, c.world), c.expected) << c.expression;
    }
}

// A page whose grant holds a window change and a login item query: those
// run, their arguments checked; the rest of the section is still refused.
TEST(ScriptBridgeGrant, GrantedOperationsRunWithTheirArgumentsChecked) {
    // This application is the test's own, so a wider grant here leaves the shared suite's
    // application at its default grant.
    testing::TestCommands commands;
    AppConfig config = testing::test_config();
    // Adds one window operation and one autostart query to the default grant. `autostart.enable`
    // stays outside it and is still refused below.
    config.grant.insert({"window:allow-set-size", "autostart:allow-is-enabled"});
    auto app = App::create(std::move(config),
                           {.commands = commands.handler(), .sections = {testing::test_section()}});
    ASSERT_TRUE(app) << app.error();
    // The page sends its report once it has loaded, so a call made before then could find no
    // bridge in place.
    ASSERT_TRUE(wait_until([&] { return commands.reports.size() == 1; }));
    WebKitWebView* view = (*app)->window()->web_view();
    // Order matters: innerSize reads back the 400 × 500 that the setSize before it applied. The
    // two failed setSize calls change nothing first.
    const std::vector<std::pair<std::string, nlohmann::json>> cases{
        {"__KRV__.autostart.isEnabled()", fulfilled(false)},
        {"__KRV__.autostart.enable()",
         rejected("operation autostart.enable not allowed on window main")},
        {"__KRV__.window.setSize({ width: 'wide', height: 300 })",
         rejected("invalid argument `width` for command `window.setSize`: a positive integer "
                  "is required")},
        {"__KRV__.window.setSize({ width: 320 })",
         rejected("invalid argument `height` for command `window.setSize`: a positive integer "
                  "is required")},
        {"__KRV__.window.setSize({ width: 400, height: 500 })", fulfilled(nullptr)},
        {"__KRV__.window.innerSize()", fulfilled({{"width", 400}, {"height", 500}})},
    };
    for (const auto& [expression, expected] : cases) {
        EXPECT_EQ(call_in(view, expression), expected) << expression;
    }
}

// Neither write throws, since the script goes on to return, and neither takes effect. The page's
// own assignments cannot take the bridge away.
TEST_F(ScriptBridgeTest, BridgeObjectCannotBeReplaced) {
    EXPECT_EQ(run_script(app->window()->web_view(),
                         "window.__KRV__ = null; __KRV__.core.invoke = null;"
                         "return typeof __KRV__.core.invoke;"),
              R"("function")");
}

// Builds its own application without the test section, since the policy handler is blocked on its
// view.
TEST(ScriptBridgeForeignPage, PagesOutsideTheSchemeHaveNoBridgeAndAreRefused) {
    testing::TestCommands commands;
    auto app = App::create(testing::test_config(), {.commands = commands.handler()});
    ASSERT_TRUE(app) << app.error();
    ASSERT_TRUE(wait_until([&] { return commands.reports.size() == 1; }));
    WebKitWebView* view = (*app)->window()->web_view();

    // The navigation policy keeps the page at home...
    run_script(view, "window.open('about:blank'); location.href = 'data:text/html,elsewhere';");
    // A load asked for from the native side also passes through the navigation policy.
    webkit_web_view_load_uri(view, "about:blank");
    // A condition that never holds just turns the main loop for 300 ms, giving the refused loads
    // time to have happened.
    wait_until([] { return false; }, std::chrono::milliseconds(300));
    ASSERT_STREQ(webkit_web_view_get_uri(view), "krv://app/index.html");

    // ...so a foreign page gets in only with the policy handler blocked.
    ASSERT_EQ(g_signal_handlers_block_matched(
                  view, GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA),
                  g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW), 0, nullptr, nullptr,
                  nullptr),
              1u);
    // Exactly one decide-policy handler was matched and blocked, so this load goes through.
    webkit_web_view_load_html(view, "<p>elsewhere</p>", "about:blank");
    ASSERT_TRUE(wait_until([&] { return !webkit_web_view_is_loading(view); }));
    ASSERT_STREQ(webkit_web_view_get_uri(view), "about:blank");

    // The foreign page gets no `__KRV__`.
    EXPECT_EQ(run_script(view, "return typeof window.__KRV__;"), R"("undefined")");
    // The channel is still reachable in the bridge's world, but it refuses the call because the
    // page is not one of the application's own.
    EXPECT_EQ(nlohmann::json::parse(
                  run_script(view,
                             "return JSON.parse(await webkit.messageHandlers.krv.postMessage("
                             "'{\"kind\": \"command\", \"name\": \"echo\"}'));",
                             bridge_world)),
              nlohmann::json({{"ok", false},
                              {"error", "the script bridge answers only the application's own "
                                        "pages"}}));
}

} // namespace
} // namespace krv::shell
