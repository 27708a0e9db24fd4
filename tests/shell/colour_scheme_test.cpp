#include "shell/window/colour_scheme_watch.hpp"

#include <gtest/gtest.h>
#include <optional>

namespace krv::shell {
namespace {

using VariantPtr = CPtr<GVariant, g_variant_unref>;

VariantPtr parse(const char* text) {
    return VariantPtr(g_variant_ref_sink(g_variant_new_parsed(text)));
}

TEST(ColourSchemeTest, OnlyTheAppearanceColourSchemeAsANumberSaysDarkOrLight) {
    struct Case {
        const char* parameters; // of a SettingChanged signal
        std::optional<bool> dark;
    };
    const Case cases[] = {
        {"('org.freedesktop.appearance', 'color-scheme', <uint32 1>)", true},
        {"('org.freedesktop.appearance', 'color-scheme', <uint32 0>)", false},
        {"('org.freedesktop.appearance', 'color-scheme', <uint32 2>)", false},
        // A value the portal may define later is no reason for dark.
        {"('org.freedesktop.appearance', 'color-scheme', <uint32 3>)", false},
        // Other settings of the same type, as GNOME's portal sends them too.
        {"('org.freedesktop.appearance', 'contrast', <uint32 1>)", std::nullopt},
        {"('org.gnome.desktop.interface', 'color-scheme', <'prefer-dark'>)", std::nullopt},
        {"('org.freedesktop.appearance', 'color-scheme-x', <uint32 1>)", std::nullopt},
        // The right key with a value of the wrong type.
        {"('org.freedesktop.appearance', 'color-scheme', <int32 1>)", std::nullopt},
        {"('org.freedesktop.appearance', 'color-scheme', <'prefer-dark'>)", std::nullopt},
        {"('org.freedesktop.appearance', 'color-scheme')", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dark_preference_changed(parse(c.parameters).get()), c.dark) << c.parameters;
    }
}

TEST(ColourSchemeTest, AReadValueIsTakenOutOfItsVariants) {
    // ReadOne's value, and Read's, which wraps it in one more variant.
    EXPECT_EQ(prefers_dark(parse("<uint32 1>").get()), true);
    EXPECT_EQ(prefers_dark(parse("<<uint32 1>>").get()), true);
    EXPECT_EQ(prefers_dark(parse("<<uint32 2>>").get()), false);
    EXPECT_EQ(prefers_dark(parse("<<int64 1>>").get()), std::nullopt);
}

} // namespace
} // namespace krv::shell
