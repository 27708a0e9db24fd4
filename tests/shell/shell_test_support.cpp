#include "shell_test_support.hpp"

#include "shell/permissions.hpp"
#include "shell_test_assets.h"

#include <gtest/gtest.h>

namespace krv::shell::testing {

AppConfig test_config() {
    AppConfig config;
    config.identity = {"Shell Test", "9.8.7", "org.example.ShellTest"};
    config.windows = {
        {.label = "main",
         .title = "Shell test",
         .size = {430, 540},
         .min_size = Size{380, 480},
         .centered = true,
         .visible = false},
        {.label = "tool",
         .title = "Tool",
         .size = {300, 200},
         .max_size = Size{640, 480},
         .decorated = false,
         .visible = false},
    };
    config.assets = shell_test_assets_get_resource();
    config.grants = {{"main", default_permissions()}, {"tool", default_permissions()}};
    config.grants["tool"].insert({"window:allow-set-size", "autostart:allow-is-enabled"});
    config.default_window_icon = {32, 32, std::vector<std::uint8_t>(32 * 32 * 4, 0x80)};
    return config;
}

std::expected<void, std::string> TestFacility::initialise(const AppConfig&) {
    if (!failure_.empty()) {
        return std::unexpected(failure_);
    }
    return {};
}

std::optional<ScriptSection> TestFacility::script_section() const {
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

CommandHandler TestCommands::handler() {
    return [this](Invocation& invocation) {
        const std::string& command = invocation.command;
        if (command == "report") {
            reports[invocation.args.value("window", "")] = invocation.args;
            invocation.respond(JsonText{"null"});
        } else if (command == "echo") {
            invocation.respond(JsonText{nlohmann::json{{"echo", invocation.args}}.dump()});
        } else if (command == "fail") {
            invocation.respond(std::unexpected(JsonText{R"("it failed")"}));
        } else if (command == "later") {
            threads_.emplace_back([respond = std::move(invocation.respond)]() mutable {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                respond(JsonText{R"({"late":true})"});
            });
        } else if (command == "drop") {
            Responder dropped = std::move(invocation.respond);
        } else if (command == "malformed") {
            invocation.respond(JsonText{"{oops"});
        } else {
            return false;
        }
        return true;
    };
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Wakes the loop now and then, so that the deadline is seen.
    const guint ticker = g_timeout_add(
        10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(ticker);
    return done();
}

std::string run_script(WebKitWebView* view, const std::string& body) {
    struct Call {
        std::optional<std::string> result;
    } call;
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, &error);
            auto& call = *static_cast<Call*>(data);
            if (value == nullptr) {
                call.result = std::string("exception: ") + error->message;
                g_error_free(error);
                return;
            }
            char* json = jsc_value_to_json(value, 0);
            call.result = json != nullptr ? json : "undefined";
            g_free(json);
            g_object_unref(value);
        },
        &call);
    EXPECT_TRUE(wait_until([&] { return call.result.has_value(); })) << body;
    return call.result.value_or("timeout");
}

void load_and_wait(WebKitWebView* view, const std::string& uri) {
    bool finished = false;
    const gulong handler = g_signal_connect(
        view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
            if (event == WEBKIT_LOAD_FINISHED) {
                *static_cast<bool*>(done) = true;
            }
        }),
        &finished);
    webkit_web_view_load_uri(view, uri.c_str());
    EXPECT_TRUE(wait_until([&] { return finished; })) << uri;
    g_signal_handler_disconnect(view, handler);
}

} // namespace krv::shell::testing
