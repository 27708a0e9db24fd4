/*
 * Tests the app's main window through GTK: its state right after App::create, its placement and
 * window-manager size hints once shown, and the events the window-event handler receives. The
 * fixture records each event as a label and kind pair. It also prevents closing for the window
 * whose label equals keep_open, so a test allows a close by clearing keep_open first. Showing,
 * focusing and mapping happen asynchronously, so those checks wait on conditions through
 * wait_until.
 */
#include "shell_test_support.hpp"
#include "x_size_hints.hpp"

#include <gtest/gtest.h>

namespace krv::shell {
namespace {

using testing::wait_until;

struct Seen {
    std::string label;
    WindowEventKind kind;
    bool operator==(const Seen&) const = default;
};

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The handler is passed at creation, so every event from the start is recorded in seen.
        auto built = App::create(testing::test_config(),
                                 {.on_window_event = [this](Window& window, WindowEvent& event) {
                                     seen.push_back({window.label(), event.kind()});
                                     if (window.label() == keep_open) {
                                         event.prevent_close();
                                     }
                                 }});
        ASSERT_TRUE(built) << built.error();
        app = std::move(*built);
    }

    bool saw(const Seen& event) const { return std::ranges::find(seen, event) != seen.end(); }

    // Set to "main" by default, so a close of the main window is prevented unless a test clears
    // this.
    std::string keep_open = "main";
    std::vector<Seen> seen;
    std::unique_ptr<App> app;
};

TEST_F(WindowTest, WindowStartsHiddenWithItsSettingsAndPageLoading) {
    Window* window = app->window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->label(), "main");
    EXPECT_FALSE(window->is_visible());
    EXPECT_EQ(window->title(), "Shell test");
    int width = 0, height = 0;
    gtk_window_get_default_size(window->gtk_window(), &width, &height);
    EXPECT_EQ(Size(width, height), Size(430, 540));
    EXPECT_STREQ(webkit_web_view_get_uri(window->web_view()), "krv://app/index.html");
    // The window was never shown, so no handler has run yet.
    EXPECT_TRUE(seen.empty());
}

TEST_F(WindowTest, ShownWindowIsCentredWithItsSizeHints) {
    Window& main = *app->window();
    main.show();
    // Mapping is asynchronous, and the X window's hints and origin are read only after it.
    ASSERT_TRUE(wait_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(main.gtk_window())); }));

    const testing::SizeHints main_hints = testing::x_size_hints(main.gtk_window());
    EXPECT_EQ(main_hints.min, Size(380, 480));
    EXPECT_EQ(main_hints.max, std::nullopt);

    GdkRectangle screen{};
    gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_display_get_default()), &screen);
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(main.gtk_window())), &x, &y);
    // The window is centred on the primary monitor. On a 1920x1080 screen, x = (1920 - 430) / 2 =
    // 745 and y = (1080 - 540) / 2 = 270.
    EXPECT_EQ(x, (screen.width - 430) / 2);
    EXPECT_EQ(y, (screen.height - 540) / 2);
    EXPECT_EQ(main.inner_size(), Size(430, 540));
}

TEST_F(WindowTest, ShowFocusAndHideReachTheHandlers) {
    Window& main = *app->window();
    main.show();
    main.focus();
    ASSERT_TRUE(wait_until([&] { return gtk_window_is_active(main.gtk_window()); }));
    EXPECT_TRUE(main.is_visible());
    EXPECT_TRUE(saw({"main", WindowEventKind::Shown}));
    EXPECT_TRUE(wait_until([&] { return saw({"main", WindowEventKind::Focused}); }));
    // Its keys go to the page.
    EXPECT_TRUE(gtk_widget_has_focus(GTK_WIDGET(main.web_view())));

    // Another window takes the focus.
    const GObjectPtr<GtkWindow> other = retain(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
    gtk_widget_show(GTK_WIDGET(other.get()));
    gtk_window_present(other.get());
    // Focus moving to the other window arrives asynchronously, so it is waited for.
    EXPECT_TRUE(wait_until([&] { return saw({"main", WindowEventKind::Unfocused}); }));
    gtk_widget_destroy(GTK_WIDGET(other.get()));

    main.hide();
    EXPECT_FALSE(main.is_visible());
    // Hidden is checked at once, with no wait, so hide reports it before returning.
    EXPECT_TRUE(saw({"main", WindowEventKind::Hidden}));
}

TEST_F(WindowTest, CloseRequestIsPreventableAndOtherwiseClosesTheWindow) {
    Window& main = *app->window();
    main.show();
    // The handler prevents this close because the label is still "main", so the window stays the
    // app's and stays visible.
    gtk_window_close(main.gtk_window()); // as the close button does
    ASSERT_TRUE(wait_until([&] { return saw({"main", WindowEventKind::CloseRequested}); }));
    EXPECT_EQ(app->window(), &main);
    EXPECT_TRUE(main.is_visible());

    // With keep_open empty, the next request goes through. close() sends CloseRequested and clears
    // app->window() before it returns.
    keep_open.clear();
    seen.clear();
    main.close();
    EXPECT_TRUE(saw({"main", WindowEventKind::CloseRequested}));
    EXPECT_EQ(app->window(), nullptr);
    // The predicate is never true, so this spends the whole 100 ms letting the deferred deletion
    // run before the fixture is torn down.
    wait_until([] { return false; }, std::chrono::milliseconds(100)); // the deferred deletion
}

} // namespace
} // namespace krv::shell
