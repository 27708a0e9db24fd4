/*
 * Tests building and running the shell application. A missing display, and each configuration or
 * handler set that cannot be built, make App::create fail with one exact message. The setup hook
 * runs once, before the event loop, with the hidden main window already loaded. App::exit sets the
 * status that App::run returns, and a failing hook ends the run with a logged error.
 */
#include "shell_test_support.hpp"

#include <cstdlib>
#include <gtest/gtest.h>

namespace krv::shell {
namespace {

using testing::test_config;

// Runs only where no display is named (see CMakeLists.txt): once GTK has a
// display, the process cannot lose it again.
TEST(NoDisplay, BuildingFailsWithAnError) {
    if (std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr) {
        GTEST_SKIP() << "a display is named";
    }
    auto app = App::create(test_config(), {});
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error(), "cannot open a display (DISPLAY or WAYLAND_DISPLAY)");
}

TEST(ApplicationCreate, RefusesWhatCannotBeBuilt) {
    struct Case {
        const char* what;
        std::function<void(AppConfig&, AppHandlers&)> change;
        std::string error;
    };
    // Each case applies one change to a fresh test configuration and empty handlers, so the
    // expected message belongs to that change alone.
    const std::vector<Case> cases{
        {"no assets", [](AppConfig& c, AppHandlers&) { c.assets = nullptr; },
         "the configuration has no asset table"},
        {"no label", [](AppConfig& c, AppHandlers&) { c.window.label.clear(); },
         "the window has no label"},
        {"missing start page",
         [](AppConfig& c, AppHandlers&) { c.window.start_page = "/start.html"; },
         "start page `/start.html` is not among the assets"},
        {"no icon", [](AppConfig& c, AppHandlers&) { c.icons.clear(); },
         "the configuration has no icon"},
        {"short icon", [](AppConfig& c, AppHandlers&) { c.icons[1].rgba.pop_back(); },
         "the icon of 32x32 is not width * height RGBA pixels"},
        {"not an application identifier",
         [](AppConfig& c, AppHandlers&) { c.identity.identifier = "shell test"; },
         "`shell test` is not an application identifier"},
        {"section taken",
         [](AppConfig&, AppHandlers& h) {
             // Two copies of the same test section: the second clashes with the first, and the
             // error names the section.
             h.sections = {testing::test_section(), testing::test_section()};
         },
         "script section `autostart` is empty or taken"},
        {"built-in section taken",
         [](AppConfig&, AppHandlers& h) {
             // The only section given is still refused, because its name is one the shell already
             // uses itself.
             h.sections = {{"window", {}}};
         },
         "script section `window` is empty or taken"},
    };
    for (const Case& c : cases) {
        AppConfig config = test_config();
        AppHandlers handlers;
        // The change is made before the configuration is moved into create, so create sees it.
        c.change(config, handlers);
        auto app = App::create(std::move(config), std::move(handlers));
        ASSERT_FALSE(app) << c.what;
        EXPECT_EQ(app.error(), c.error) << c.what;
    }
}

TEST(ApplicationRun, SetupHookRunsOnceWithTheWindowThenExitEndsTheRun) {
    struct Case {
        bool exit_from_hook;
        int status;
    };
    // With {true, 3} the hook asks for exit 3 before the loop starts; with {false, 7} a timer asks
    // for exit 7 about 20 ms into the running loop. Either way, run returns that status.
    for (const Case& c : {Case{true, 3}, Case{false, 7}}) {
        int calls = 0;
        auto app = App::create(
            test_config(), {.setup = [&](App& app) -> std::expected<void, std::string> {
                ++calls;
                Window* main = app.window();
                EXPECT_NE(main, nullptr);
                // When the hook runs, the window exists and has loaded its start page but is not
                // yet shown.
                EXPECT_FALSE(main->is_visible());
                EXPECT_STREQ(webkit_web_view_get_uri(main->web_view()), "krv://app/index.html");
                EXPECT_EQ(app.identity().version, "9.8.7");
                EXPECT_EQ(app.icons().size(), 2u);
                if (c.exit_from_hook) {
                    // An exit requested before the loop runs is kept, and run returns it at once.
                    return app.exit(c.status);
                }
                g_timeout_add(
                    20,
                    [](gpointer data) -> gboolean {
                        EXPECT_TRUE(static_cast<App*>(data)->exit(7));
                        return G_SOURCE_REMOVE;
                    },
                    &app);
                return {};
            }});
        ASSERT_TRUE(app) << app.error();
        EXPECT_EQ((*app)->run(), c.status);
        EXPECT_EQ(calls, 1);
        // After run has returned, exit is refused with an error and no longer sets a status.
        EXPECT_EQ((*app)->exit(0).error(), "the event loop has already ended");
    }
}

TEST(ApplicationRun, FailedSetupHookEndsTheRunWithItsError) {
    bool loop_ran = false;
    auto app = App::create(test_config(), {.setup = [&](App&) -> std::expected<void, std::string> {
                               // The idle source would flip loop_ran on the first pass of the main
                               // loop, so it shows whether the loop ever ran.
                               g_idle_add(
                                   [](gpointer ran) -> gboolean {
                                       *static_cast<bool*>(ran) = true;
                                       return G_SOURCE_REMOVE;
                                   },
                                   &loop_ran);
                               return std::unexpected("no tray icon");
                           }});
    ASSERT_TRUE(app) << app.error();
    ::testing::internal::CaptureStderr();
    const int status = (*app)->run();
    // Logged under the program's name, as the shell's other warnings.
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find("Failed to setup app: no tray icon\n"), std::string::npos) << logged;
    EXPECT_NE(status, 0);
    // The failed hook ends the run before the loop dispatches anything.
    EXPECT_FALSE(loop_ran);
    // Pending sources are drained here while loop_ran still exists, so the queued idle callback
    // cannot write to it after this test's frame is gone.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

} // namespace
} // namespace krv::shell
