/*
 * Checks fitted_height against a table: the window's current height, its view's height, the page's
 * height as a ratio of the view's, and the work area's limit, with the height expected back.
 */
#include "shell/window/page_height.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace krv::shell {
namespace {

TEST(PageHeightTest, GrowsByWhatThePageLacksUpToTheWorkArea) {
    struct Case {
        const char* what;
        int current, view;
        double ratio;
        int at_most, fitted;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"a page that fits", 540, 540, 1.0, 800, 540},
        {"a page with room to spare", 540, 540, 0.9, 800, 540},
        {"a page 75 pixels taller", 540, 540, 615.0 / 540, 800, 615},
        {"a fraction of a pixel is a pixel", 540, 540, 540.2 / 540, 800, 541},
        // The window's own decorations take part of its height.
        {"a view below a title bar", 540, 500, 1.1, 800, 590},
        {"a page zoomed by the text scale", 540, 540, 712.5 / 540, 800, 713},
        {"taller than the work area", 540, 540, 900.0 / 540, 763, 763},
        {"a work area smaller than the window", 540, 540, 1.5, 500, 540},
        {"no measure", 540, 540, nan, 800, 540},
        {"an endless page", 540, 540, std::numeric_limits<double>::infinity(), 800, 540},
    };
    for (const Case& c : cases) {
        // In the title-bar case the page needs 500 × 1.1 = 550 pixels, 50 more than the view has,
        // so the window grows from 540 to 590. NaN and infinite ratios leave it at 540.
        EXPECT_EQ(fitted_height(c.current, c.view, c.ratio, c.at_most), c.fitted) << c.what;
    }
}

} // namespace
} // namespace krv::shell
