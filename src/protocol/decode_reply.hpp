#pragma once

// Strict reader of the service's reply line.

#include "protocol/messages.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace krv::protocol {

// Reads one reply line (line feed included or not). On failure gives the
// reason text, with " at line {} column {}" when it was found while the text
// was being read.
std::expected<Response, std::string> decode_reply(std::string_view line);

} // namespace krv::protocol
