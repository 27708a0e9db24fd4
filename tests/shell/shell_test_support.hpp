#pragma once

// A small application for the shell's tests: its window showing the test
// page, a script section of its own, and a command handler whose
// commands resolve, reject, answer late from another thread or not at all.

#include "shell/application.hpp"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace krv::shell::testing {

// The window "main" with the read-only grant.
AppConfig test_config();

// Answers `isEnabled`, `enable` and `disable` under `autostart`.
ScriptSection test_section();

// Commands: `report` (stored by window title), `echo`, `fail`, `later`
// (answered from another thread), `drop` (never answered), `malformed`.
class TestCommands {
public:
    ~TestCommands();
    page_call::CommandHandler handler();
    // The page's load report, by the title of its window.
    std::map<std::string, nlohmann::json> reports;

private:
    std::vector<std::jthread> threads_;
};

// One application for a whole suite, with the test section and commands;
// its page has loaded and reported when the suite's tests start.
class SharedAppTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    // Fails each test of a suite whose set-up failed. GoogleTest itself
    // reports them as skipped, which CTest counts as no failure at all.
    void SetUp() override;

    static inline std::unique_ptr<TestCommands> commands;
    static inline std::unique_ptr<App> app;
    static inline std::string setup_failure;
};

// Runs the main loop until `done` holds or the time is up; gives `done()`.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Runs `body` as an async function in the view's page; gives its result as
// JSON, or "exception: <message>". A call left unanswered for `timeout` fails
// the test and gives "timeout"; its late answer, if any, is dropped. `world`
// names the script world of the top frame to run in (the page's own when null).
std::string run_script(WebKitWebView* view, const std::string& body, const char* world = nullptr,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Waits until the page in `view` is the document at `uri` and has loaded;
// gives whether it did. Asks the page itself: the view reports a new
// address as soon as the load is asked for.
bool wait_for_page(WebKitWebView* view, const std::string& uri);

// Loads `uri` and waits for the load to end.
void load_and_wait(WebKitWebView* view, const std::string& uri);

} // namespace krv::shell::testing
