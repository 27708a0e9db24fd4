#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace krv::base {

// One character of UTF-8 text: its code point and the bytes it takes.
struct Utf8Char {
    char32_t code_point;
    std::size_t length;
};

// The well-formed sequence that starts at `text[at]`, or nullopt when the
// bytes there are not one. Well-formed: shortest forms only, no surrogates,
// nothing above U+10FFFF.
std::optional<Utf8Char> decode_utf8(std::string_view text, std::size_t at);

// Appends the UTF-8 form of `code_point`, a scalar value.
void append_utf8(std::string& out, char32_t code_point);

bool is_utf8(std::string_view text);

// UTF-8 without NUL bytes: text that a C string carries whole.
bool is_utf8_c_string(std::string_view text);

} // namespace krv::base
