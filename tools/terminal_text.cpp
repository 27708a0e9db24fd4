#include "terminal_text.hpp"

#include "base/utf8.hpp"

#include <cstdint>
#include <cstdio>

namespace krv::tools {
namespace {

bool is_control(std::uint32_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

// Characters that reorder what follows them on the line.
bool is_bidi_control(std::uint32_t c) {
    return c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) ||
           (c >= 0x2066 && c <= 0x2069);
}

std::uint32_t code_point(std::string_view sequence) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(sequence[k]); };
    if (sequence.size() == 1) {
        return byte(0);
    }
    std::uint32_t value = byte(0) & (0x7f >> sequence.size());
    for (std::size_t k = 1; k < sequence.size(); ++k) {
        value = (value << 6) | (byte(k) & 0x3f);
    }
    return value;
}

} // namespace

std::string terminal_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    char escape[8];
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = base::utf8_sequence_length(text, i);
        if (length == 0) {
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(text[i]));
            out += escape;
            ++i;
            continue;
        }
        const std::string_view sequence = text.substr(i, length);
        const std::uint32_t c = code_point(sequence);
        if (is_control(c) || is_bidi_control(c)) {
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            out += escape;
        } else {
            out += sequence;
        }
        i += length;
    }
    return out;
}

} // namespace krv::tools
