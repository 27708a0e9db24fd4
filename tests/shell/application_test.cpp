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
    auto app = ApplicationBuilder().build(test_config());
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error(), "cannot open a display (DISPLAY or WAYLAND_DISPLAY)");
}

TEST(ApplicationBuilder, RefusesWhatCannotBeBuilt) {
    struct Case {
        const char* what;
        std::function<void(AppConfig&, ApplicationBuilder&)> change;
        std::string error;
    };
    const std::vector<Case> cases{
        {"no assets", [](AppConfig& c, ApplicationBuilder&) { c.assets = nullptr; },
         "the configuration has no asset table"},
        {"repeated label", [](AppConfig& c, ApplicationBuilder&) { c.windows[1].label = "main"; },
         "window label `main` is empty or repeated"},
        {"missing start page",
         [](AppConfig& c, ApplicationBuilder&) { c.windows[0].start_page = "/start.html"; },
         "start page `/start.html` of window `main` is not among the assets"},
        {"grant to no window",
         [](AppConfig& c, ApplicationBuilder&) { c.grants["mian"] = {"app:default"}; },
         "permissions granted to unknown window `mian`"},
        {"no icon", [](AppConfig& c, ApplicationBuilder&) { c.icons.clear(); },
         "the configuration has no icon"},
        {"short icon", [](AppConfig& c, ApplicationBuilder&) { c.icons[1].rgba.pop_back(); },
         "the icon of 32x32 is not width * height RGBA pixels"},
        {"facility fails",
         [](AppConfig&, ApplicationBuilder& b) {
             b.add_facility(std::make_shared<testing::TestFacility>("no executable path"));
         },
         "no executable path"},
        {"section taken",
         [](AppConfig&, ApplicationBuilder& b) {
             b.add_facility(std::make_shared<testing::TestFacility>());
             b.add_facility(std::make_shared<testing::TestFacility>());
         },
         "script section `autostart` is empty or taken"},
    };
    for (const Case& c : cases) {
        AppConfig config = test_config();
        ApplicationBuilder builder;
        c.change(config, builder);
        auto status = builder.run(std::move(config));
        ASSERT_FALSE(status) << c.what;
        EXPECT_EQ(status.error(), c.error) << c.what;
    }
}

TEST(ApplicationRun, SetupHookRunsOnceWithTheWindowsThenExitEndsTheRun) {
    struct Case {
        bool exit_from_hook;
        int status;
    };
    for (const Case& c : {Case{true, 3}, Case{false, 7}}) {
        int calls = 0;
        auto app =
            ApplicationBuilder()
                .setup([&](App& app) -> std::expected<void, std::string> {
                    ++calls;
                    Window* main = app.window("main");
                    EXPECT_NE(main, nullptr);
                    EXPECT_FALSE(main->is_visible());
                    EXPECT_STREQ(webkit_web_view_get_uri(main->web_view()), "krv://app/index.html");
                    EXPECT_EQ(app.identity().version, "9.8.7");
                    EXPECT_EQ(app.icons().size(), 2u);
                    if (c.exit_from_hook) {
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
                })
                .build(test_config());
        ASSERT_TRUE(app) << app.error();
        EXPECT_EQ((*app)->run(), c.status);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ((*app)->exit(0).error(), "the event loop has already ended");
    }
}

TEST(ApplicationRun, FailedSetupHookEndsTheRunWithItsError) {
    bool loop_ran = false;
    auto app = ApplicationBuilder()
                   .setup([&](App&) -> std::expected<void, std::string> {
                       g_idle_add(
                           [](gpointer ran) -> gboolean {
                               *static_cast<bool*>(ran) = true;
                               return G_SOURCE_REMOVE;
                           },
                           &loop_ran);
                       return std::unexpected("no tray icon");
                   })
                   .build(test_config());
    ASSERT_TRUE(app) << app.error();
    ::testing::internal::CaptureStderr();
    const int status = (*app)->run();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to setup app: no tray icon\n");
    EXPECT_NE(status, 0);
    EXPECT_FALSE(loop_ran);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

} // namespace
} // namespace krv::shell
