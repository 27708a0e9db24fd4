#include "terminal_text.hpp"

#include "base/utf8.hpp"

#include <cstdio>

namespace krv::tools {
namespace {

bool is_control(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

// Characters that reorder what follows them on the line.
bool is_bidi_control(char32_t c) {
    return c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) ||
           (c >= 0x2066 && c <= 0x2069);
}

} // namespace

std::string terminal_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    char escape[8];
    for (std::size_t i = 0; i < text.size();) {
        const auto c = base::decode_utf8(text, i);
        if (!c) {
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(text[i]));
            out += escape;
            // Skipping only the one bad byte lets decoding pick up again at the next byte.
            ++i;
            continue;
        }
        if (is_control(c->code_point) || is_bidi_control(c->code_point)) {
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c->code_point));
            out += escape;
        } else {
            out += text.substr(i, c->length);
        }
        i += c->length;
    }
    return out;
}

} // namespace krv::tools
