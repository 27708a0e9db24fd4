#include "terminal_text.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace krv::tools {
namespace {

TEST(TerminalText, ControlsBidiAndBrokenBytesBecomeVisibleEscapes) {
    struct Case {
        // text is the raw input; shown is what terminal_text must return for it.
        std::string text, shown;
    };
    // The last case holds a literal backslash-u sequence, which is copied unchanged rather than
    // escaped again.
    const std::vector<Case> cases = {
        {"già \"fatto\" — ok ✓ 🙂", "già \"fatto\" — ok ✓ 🙂"},
        {"two\nlines\r\tand a tab", "two\\u000alines\\u000d\\u0009and a tab"},
        {std::string("nul\0here", 8), "nul\\u0000here"},
        {"\x1b]0;owned\x07\x1b[2J\x1b[31mred", "\\u001b]0;owned\\u0007\\u001b[2J\\u001b[31mred"},
        {"del\x7f", "del\\u007f"},
        // C1 controls, as UTF-8 characters: NEL and CSI.
        {"\xc2\x85next\xc2\x9b"
         "2J",
         "\\u0085next\\u009b2J"},
        {"\xc2\xa0no-break space stays", "\xc2\xa0no-break space stays"},
        {"abc\xe2\x80\xae"
         "fdp.exe",
         "abc\\u202efdp.exe"},
        {"\xd8\x9c\xe2\x80\x8e\xe2\x80\x8f\xe2\x80\xaa\xe2\x80\xad\xe2\x81\xa6\xe2\x81\xa9",
         "\\u061c\\u200e\\u200f\\u202a\\u202d\\u2066\\u2069"},
        {"\xe2\x80\x8d joiner and \xe2\x81\xaa stay", "\xe2\x80\x8d joiner and \xe2\x81\xaa stay"},
        // Bytes outside well-formed UTF-8, a raw C1 byte among them.
        {"\x9b"
         "2J",
         "\\x9b2J"},
        {"\xff\xfe", "\\xff\\xfe"},
        {"\xc0\x9b overlong", "\\xc0\\x9b overlong"},
        {"\xed\xa0\x80 surrogate", "\\xed\\xa0\\x80 surrogate"},
        {"cut \xe2\x80", "cut \\xe2\\x80"},
        {R"({"address":"10.8.0.2\u001b"})", R"({"address":"10.8.0.2\u001b"})"},
    };
    for (const auto& c : cases) {
        // Streaming the expected text names the failing case in the test log.
        EXPECT_EQ(terminal_text(c.text), c.shown) << c.shown;
    }
}

} // namespace
} // namespace krv::tools
