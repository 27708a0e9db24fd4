#pragma once

// Texts from the service as a terminal may show them.

#include <string>
#include <string_view>

namespace krv::tools {

// `text` as exactly one line with nothing a terminal acts on: C0 and C1
// controls, DEL and the bidirectional controls (U+061C, U+200E, U+200F,
// U+202A-U+202E, U+2066-U+2069) become visible escapes such as \u001b, and
// each byte that is not part of well-formed UTF-8 becomes one such as \xff.
// JSON text stays JSON: its strings take the same \u escapes.
std::string terminal_text(std::string_view text);

} // namespace krv::tools
