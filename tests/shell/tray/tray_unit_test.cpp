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

TEST(TrayImage, ATrayGetsTheSmallestPictureAtLeastItsSizeOrElseTheLargest) {
    // Out of order, so that the choice cannot lean on the order given.
    const std::vector<TrayImage> images = {{48, 48}, {16, 16}, {64, 64}, {22, 22}, {32, 32}};
    const std::vector<std::pair<int, int>> size_and_chosen = {
        {0, 16},  {1, 16},  {16, 16}, {17, 22}, {22, 22}, {24, 32},
        {32, 32}, {33, 48}, {48, 48}, {64, 64}, {65, 64}, {512, 64},
    };
    for (const auto& [size, chosen] : size_and_chosen) {
        EXPECT_EQ(tray::image_for_size(images, size).width, chosen) << "at " << size << " px";
    }
    EXPECT_EQ(tray::image_for_size(std::span(images).first(1), 16).width, 48);
}

TEST(TrayImage, SendsPixelsAsArgbInNetworkOrder) {
    const std::vector<std::uint8_t> rgba = {0x11, 0x22, 0x33, 0x44, 0xa0, 0xb0, 0xc0, 0x00};
    EXPECT_EQ(tray::to_argb32_network_order(rgba),
              (std::vector<std::uint8_t>{0x44, 0x11, 0x22, 0x33, 0x00, 0xa0, 0xb0, 0xc0}));
}

// GTK is never initialised here, so there is no display to show an icon on.
TEST(TrayIcon, CreationFailsWithAReasonAndShowsNothing) {
    const std::vector<std::uint8_t> picture(4096, 0xff);
    const std::span<const std::uint8_t> small = std::span(picture).first(1024);
    auto options = [&](std::vector<TrayImage> images, std::string tooltip) {
        return TrayIconOptions{.images = std::move(images), .tooltip = std::move(tooltip)};
    };
    struct Case {
        const char* what;
        std::vector<TrayImage> images;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"no image", {}, "the tray icon has no image"},
        {"short only image",
         {{32, 32, std::span(picture).first(4092)}},
         "the tray icon has 4092 bytes, not the 4096 of 32x32 RGBA pixels"},
        {"short last image",
         {{16, 16, small}, {32, 32, std::span(picture).first(4092)}},
         "the tray icon has 4092 bytes, not the 4096 of 32x32 RGBA pixels"},
        {"a size that does not match its bytes",
         {{16, 16, small}, {16, 16, picture}},
         "the tray icon has 4096 bytes, not the 1024 of 16x16 RGBA pixels"},
    };
    for (const Case& c : cases) {
        const auto refused = TrayIcon::create(options(c.images, "KR Veltrio"));
        ASSERT_FALSE(refused.has_value()) << c.what;
        EXPECT_EQ(refused.error(), c.error) << c.what;
    }

    const std::vector<TrayImage> images = {{16, 16, small}, {32, 32, picture}};
    const auto bad_tooltip = TrayIcon::create(options(images, "KR \xc3"));
    ASSERT_FALSE(bad_tooltip.has_value());
    EXPECT_EQ(bad_tooltip.error(), "the tray icon's tooltip or title is not valid UTF-8 text");

    const auto no_display = TrayIcon::create(options(images, "KR Veltrio"));
    ASSERT_FALSE(no_display.has_value());
    EXPECT_EQ(no_display.error(), "there is no display for the tray icon");
}

} // namespace
} // namespace krv::shell
