#pragma once

#include <string_view>

namespace krv::base {

// Well-formed UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view text);

// UTF-8 without NUL bytes: text that a C string carries whole.
bool is_utf8_c_string(std::string_view text);

} // namespace krv::base
