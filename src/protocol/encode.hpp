#pragma once

// Compact JSON writing of requests and status records.

#include "protocol/messages.hpp"

#include <string>
#include <string_view>

namespace krv::protocol {

// The request's JSON text, without the terminating line feed.
std::string encode_request(const Request& request);

// The record's JSON text: all five members in declaration order, absent ones as null.
std::string encode_status(const Status& status);

// Appends `text` as a JSON string: short escapes, other controls as \u00xx,
// everything else (including "/", U+007F and non-ASCII) as its bytes.
void append_json_string(std::string& out, std::string_view text);

} // namespace krv::protocol
