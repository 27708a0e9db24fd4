#pragma once

// Strict reader of the service's reply line.
//
// Its rules and its reason texts are a compatibility contract with the
// service's own reader: the same lines are accepted and refused, and a refusal
// reads the same on both sides, down to the line and column ("invalid type:
// integer `5`, expected variant identifier at line 1 column 11", "duplicate
// field `esito`", "recursion limit exceeded"). That is why it is our own
// reader and not nlohmann's parser: nlohmann's words its faults and counts its
// positions differently, takes a repeated member silently (the last one wins),
// has no nesting limit, and its json::parse builds the whole document before
// anything looks at it, so a value of the wrong type could not be reported
// where it was read.

#include "protocol/messages.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace krv::protocol {

// Reads one reply line (line feed included or not). A line that is not
// UTF-8 is refused before it is read. On failure gives the reason text, with
// " at line {} column {}" when it was found while the text was being read.
std::expected<Response, std::string> decode_reply(std::string_view line);

} // namespace krv::protocol
