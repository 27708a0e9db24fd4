/*
 * Builds the shell tests' shared pieces. These are a configuration and script section for a small
 * application, and a command handler whose commands end in each way a command can. A suite fixture
 * creates one App per suite and waits for its page's single report. wait_until turns the default
 * GLib main loop until a condition holds or a deadline passes. run_script, wait_for_page and
 * load_and_wait all wait through it, so the page and WebKit keep running while a test waits.
 */
#include "shell_test_support.hpp"

#include "page_call/invocation.hpp"
#include "shell/config.hpp"
#include "shell/engine_settings.hpp"
#include "shell_test_assets.h"

#include <gtest/gtest.h>
#include <memory>

namespace krv::shell::testing {
namespace {

// The tests' web processes start with the program's engine environment, set
// before main as the program sets it first thing: among the rest, a
// sandboxed web process then starts no desktop portal in the test's session.
[[maybe_unused]] const bool engine_environment_set = (limit_engine_environment(), true);

} // namespace

AppConfig test_config() {
    AppConfig config;
    config.identity = {"Shell Test", "9.8.7", "org.example.ShellTest"};
    config.window = {.label = "main",
                     .title = "Shell test",
                     .size = {430, 540},
                     .min_size = Size{380, 480},
                     .centered = true};
    config.assets = shell_test_assets_get_resource();
    config.grant = default_permissions();
    // Two icons of four bytes a pixel (16 × 16 × 4 = 1024 bytes and 32 × 32 × 4 = 4096), each
    // filled with a single value.
    config.icons = {{16, 16, std::vector<std::uint8_t>(16 * 16 * 4, 0x40)},
                    {32, 32, std::vector<std::uint8_t>(32 * 32 * 4, 0x80)}};
    return config;
}

ScriptSection test_section() {
    // Each operation ignores its arguments and answers false, so `isEnabled` gives false once
    // granted. The permission string is what a grant entry such as "autostart:allow-is-enabled"
    // must match.
    const auto answer = [](std::string name, std::string permission) {
        return ScriptOperation{
            std::move(name), std::move(permission),
            [](OperationContext&, const nlohmann::json&) -> OperationResult { return false; }};
    };
    return ScriptSection{"autostart",
                         {answer("enable", "autostart:allow-enable"),
                          answer("disable", "autostart:allow-disable"),
                          answer("isEnabled", "autostart:allow-is-enabled")}};
}

TestCommands::~TestCommands() = default;

page_call::CommandHandler TestCommands::handler() {
    return [this](page_call::Invocation& invocation) {
        const std::string& command = invocation.command;
        if (command == "report") {
            // Keyed by `args.window`, or the empty string when that is absent. A second report for
            // the same window overwrites the first, and the fixture waits for exactly one entry.
            reports[invocation.args.value("window", "")] = invocation.args;
            invocation.respond(page_call::JsonText{"null"});
        } else if (command == "echo") {
            invocation.respond(
                page_call::JsonText{nlohmann::json{{"echo", invocation.args}}.dump()});
        } else if (command == "fail") {
            // The rejection is JSON text: the quoted string reaches the page as the string `it
            // failed`.
            invocation.respond(std::unexpected(page_call::JsonText{R"("it failed")"}));
        } else if (command == "later") {
            // The responder moves into a jthread kept in threads_ and is called 50 ms later off
            // the main thread. Destroying the vector joins each thread, so TestCommands outlives
            // every late answer it started.
            threads_.emplace_back([respond = std::move(invocation.respond)]() mutable {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                respond(page_call::JsonText{R"({"late":true})"});
            });
        } else if (command == "drop") {
            // The responder is moved out and destroyed unanswered at the end of this block. The
            // page then sees "command `drop` gave no response".
            page_call::Responder dropped = std::move(invocation.respond);
        } else if (command == "malformed") {
            invocation.respond(page_call::JsonText{"{oops"});
        } else {
            // False marks the command unknown, and the page gets command_not_found for it.
            return false;
        }
        return true;
    };
}

void SharedAppTest::SetUpTestSuite() {
    // The failure text is static, so a failure left by an earlier suite in the same binary must
    // not carry over.
    setup_failure.clear();
    commands = std::make_unique<TestCommands>();
    auto built =
        App::create(test_config(), {.commands = commands->handler(), .sections = {test_section()}});
    if (!built) {
        setup_failure = built.error();
        return;
    }
    app = std::move(*built);
    // A web process's start, which a busy machine can make long.
    if (!wait_until([] { return commands->reports.size() == 1; }, std::chrono::minutes(2))) {
        setup_failure = "the test page did not report";
    }
}

void SharedAppTest::SetUp() {
    ASSERT_EQ(setup_failure, "");
}

void SharedAppTest::TearDownTestSuite() {
    // The application goes first: its command handler holds `this` of the TestCommands.
    app.reset();
    commands.reset();
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Wakes the loop now and then, so that the deadline is seen.
    const guint ticker = g_timeout_add(
        10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    // Each iteration blocks until some source fires; the 10 ms ticker bounds that wait, so the
    // deadline is checked about that often.
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(ticker);
    // Asks once more, so a condition that came true in the last iteration counts even past the
    // deadline.
    return done();
}

std::string run_script(WebKitWebView* view, const std::string& body, const char* world,
                       std::chrono::milliseconds timeout) {
    // WebKit may answer after this wait has given up: the call's state lives
    // on the heap, shared with the callback, and the cancellable tells the
    // callback that nobody waits for the answer any more.
    struct Call {
        GObjectPtr<GCancellable> cancellable = adopt(g_cancellable_new());
        std::optional<std::string> result;
    };
    // The callback gets its own shared_ptr to Call, so the state outlives this function when it
    // returns on a timeout.
    auto call = std::make_shared<Call>();
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, world, nullptr, call->cancellable.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes back the heap-held shared_ptr made for the call, freeing it whichever way the
            // callback returns.
            const std::unique_ptr<std::shared_ptr<Call>> owner(
                static_cast<std::shared_ptr<Call>*>(data));
            Call& call = **owner;
            GError* raw_error = nullptr;
            // Finished even after a cancel, so the result's value and error are taken and
            // released.
            const GObjectPtr<JSCValue> value(webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, &raw_error));
            const ErrorPtr error(raw_error);
            if (g_cancellable_is_cancelled(call.cancellable.get())) {
                return;
            }
            // No value means the call failed or the script threw; the error then holds the
            // message.
            if (!value) {
                call.result = std::string("exception: ") + error->message;
                return;
            }
            const CharPtr json(jsc_value_to_json(value.get(), 0));
            // A null JSON text is given as "undefined".
            call.result = json ? json.get() : "undefined";
        },
        std::make_unique<std::shared_ptr<Call>>(call).release());
    // On timeout the cancellable is set, and the late callback, if it comes, writes nothing.
    if (!wait_until([&] { return call->result.has_value(); }, timeout)) {
        g_cancellable_cancel(call->cancellable.get());
        ADD_FAILURE() << "no answer in time to the script: " << body;
        return "timeout";
    }
    return *call->result;
}

bool wait_for_page(WebKitWebView* view, const std::string& uri) {
    const std::string loaded = nlohmann::json::array({uri, "complete"}).dump();
    return wait_until(
        [&] { return run_script(view, "return [location.href, document.readyState];") == loaded; });
}

void load_and_wait(WebKitWebView* view, const std::string& uri) {
    bool finished = false;
    // Connected before the load starts, so its finish cannot be missed.
    const gulong handler = g_signal_connect(
        view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
            if (event == WEBKIT_LOAD_FINISHED) {
                *static_cast<bool*>(done) = true;
            }
        }),
        &finished);
    webkit_web_view_load_uri(view, uri.c_str());
    EXPECT_TRUE(wait_until([&] { return finished; })) << uri;
    // Disconnected before returning, since the handler holds a pointer to the local `finished`.
    g_signal_handler_disconnect(view, handler);
}

} // namespace krv::shell::testing
