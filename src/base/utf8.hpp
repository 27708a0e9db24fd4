#pragma once

#include <cstddef>
#include <string_view>

namespace krv::base {

// The length of the well-formed sequence that starts at `text[at]`, or 0 when
// the bytes there are not one.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at);

// Well-formed UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view text);

// UTF-8 without NUL bytes: text that a C string carries whole.
bool is_utf8_c_string(std::string_view text);

} // namespace krv::base
