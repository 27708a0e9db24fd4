// What the tray checks before it shows anything, and the pixel layout it
// sends; the tray's life on a bus and a display is in tray_host_test.py.

#include "shell/tray/tray_icon.hpp"

#include <gtest/gtest.h>

namespace krv::shell {
namespace {

TEST(TrayMenu, RefusesItemsWhoseChoiceCouldNotBeToldApartOrSent) {
    struct Case {
        const char* what;
        std::vector<MenuItem> items;
        const char* error; // nullptr: accepted
    };
    const std::vector<Case> cases = {
        {"two items, one disabled", {{"apri", "Apri", true}, {"esci", "Esci", false}}, nullptr},
        {"no items", {}, nullptr},
        {"empty id", {{"apri", "Apri", true}, {"", "Vuoto", true}}, "menu item 2 has an empty id"},
        {"repeated id",
         {{"apri", "Apri", true}, {"apri", "Ancora", true}},
         "menu item 2 repeats the id `apri`"},
        {"text not UTF-8", {{"apri", "Apr\xff", true}}, "menu item 1 is not valid UTF-8 text"},
        {"NUL inside the id",
         {{std::string("ap\0ri", 5), "Apri", true}},
         "menu item 1 is not valid UTF-8 text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto menu = Menu::create(c.items);
        if (c.error == nullptr) {
            ASSERT_TRUE(menu.has_value()) << menu.error();
            ASSERT_EQ(menu->items().size(), c.items.size());
            for (std::size_t i = 0; i < c.items.size(); ++i) {
                EXPECT_EQ(menu->items()[i].id, c.items[i].id);
            }
        } else {
            ASSERT_FALSE(menu.has_value());
            EXPECT_EQ(menu.error(), c.error);
        }
    }
}

TEST(TrayImage, AcceptsExactlyWidthTimesHeightRgbaPixels) {
    const std::vector<std::uint8_t> bytes(32 * 32 * 4 + 1);
    const std::span<const std::uint8_t> all(bytes);
    struct Case {
        TrayImage image;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {{32, 32, all.first(4096)}, true},    {{16, 16, all.first(1024)}, true},
        {{32, 32, all.first(4095)}, false},   {{32, 32, all}, false},
        {{32, 16, all.first(4096)}, false},   {{0, 0, all.first(0)}, false},
        {{-32, -32, all.first(4096)}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.image.width) + "x" + std::to_string(c.image.height) + ", " +
                     std::to_string(c.image.rgba.size()) + " bytes");
        EXPECT_EQ(tray::check_image(c.image).has_value(), c.accepted);
    }
    EXPECT_EQ(tray::check_image({32, 32, all.first(4095)}).error(),
              "the tray icon has 4095 bytes, not the 4096 of 32x32 RGBA pixels");
}

TEST(TrayImage, SendsPixelsAsArgbInNetworkOrder) {
    const std::vector<std::uint8_t> rgba = {0x11, 0x22, 0x33, 0x44, 0xa0, 0xb0, 0xc0, 0x00};
    EXPECT_EQ(tray::to_argb32_network_order(rgba),
              (std::vector<std::uint8_t>{0x44, 0x11, 0x22, 0x33, 0x00, 0xa0, 0xb0, 0xc0}));
}

// GTK is never initialised here, so there is no display to show an icon on.
TEST(TrayIcon, CreationFailsWithAReasonAndShowsNothing) {
    const std::vector<std::uint8_t> picture(4096, 0xff);
    auto options = [&](std::span<const std::uint8_t> rgba, std::string tooltip) {
        return TrayIconOptions{.image = {32, 32, rgba}, .tooltip = std::move(tooltip)};
    };
    const auto short_icon = TrayIcon::create(options(std::span(picture).first(4092), "KR Veltrio"));
    ASSERT_FALSE(short_icon.has_value());
    EXPECT_EQ(short_icon.error(),
              "the tray icon has 4092 bytes, not the 4096 of 32x32 RGBA pixels");

    const auto bad_tooltip = TrayIcon::create(options(picture, "KR \xc3"));
    ASSERT_FALSE(bad_tooltip.has_value());
    EXPECT_EQ(bad_tooltip.error(), "the tray icon's tooltip or title is not valid UTF-8 text");

    const auto no_display = TrayIcon::create(options(picture, "KR Veltrio"));
    ASSERT_FALSE(no_display.has_value());
    EXPECT_EQ(no_display.error(), "there is no display for the tray icon");
}

} // namespace
} // namespace krv::shell
