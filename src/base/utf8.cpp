/*
 * Decodes and encodes single UTF-8 characters. is_utf8 walks a string in decode_utf8 steps of each
 * character's length, and is_utf8_c_string adds a NUL check.
 */
#include "base/utf8.hpp"

namespace krv::base {

// Requires at < text.size(), because the lead byte is read without a bounds check.
std::optional<Utf8Char> decode_utf8(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return Utf8Char{lead, 1};
    }
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
    // 0xC0 and 0xC1 could only give overlong forms of ASCII, so two-byte leads start at 0xC2.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) {
            low = 0xA0; // shorter forms
        } else if (lead == 0xED) {
            high = 0x9F; // surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            low = 0x90; // shorter forms
        } else if (lead == 0xF4) {
            high = 0x8F; // past U+10FFFF
        }
    } else {
        // Continuation bytes 0x80..0xBF, as well as 0xC0, 0xC1 and 0xF5..0xFF, cannot start a
        // character.
        return std::nullopt;
    }
    // The length is checked before any byte past the lead is read; the second byte must also lie
    // in the lead's narrowed range.
    if (text.size() - at < length || byte(1) < low || byte(1) > high) {
        return std::nullopt;
    }
    // The mask keeps the lead's payload bits. For C3 A9: 0xC3 & 0x1F = 3, then (3 << 6) | 0x29 =
    // 0xE9.
    char32_t code_point = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xC0) != 0x80) {
            return std::nullopt;
        }
        code_point = (code_point << 6) | (byte(k) & 0x3F);
    }
    return Utf8Char{code_point, length};
}

void append_utf8(std::string& out, char32_t code_point) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

bool is_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = decode_utf8(text, i);
        if (!c) {
            return false;
        }
        i += c->length;
    }
    return true;
}

bool is_utf8_c_string(std::string_view text) {
    // NUL is valid UTF-8, so it needs a check of its own.
    return !text.contains('\0') && is_utf8(text);
}

} // namespace krv::base
