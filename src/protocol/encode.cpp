/*
 * Builds compact, single-line JSON text for requests and status records by appending to one
 * std::string. encode_request writes the "cmd" member first, then the url and token members for
 * Enroll only. encode_status writes the same five members in a fixed order every time. Member
 * names are written raw; only values pass through append_json_string.
 */
#include "protocol/encode.hpp"

#include <charconv>
#include <type_traits>

namespace krv::protocol {
namespace {

// Twenty bytes hold any 64-bit value, since the largest, 18446744073709551615, has 20 digits, so
// to_chars cannot run out of room.
void append_u64(std::string& out, std::uint64_t value) {
    char digits[20];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// The name is written without escaping, so callers pass only fixed names that need none.
void append_member_name(std::string& out, std::string_view name) {
    out += '"';
    out += name;
    out += "\":";
}

} // namespace

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (byte < 0x20) {
                out += "\\u00";
                out += hex[byte >> 4];
                out += hex[byte & 0xf];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

std::string encode_request(const Request& request) {
    std::string out = "{\"cmd\":";
    // Each alternative writes the value of "cmd" and any members it carries: Connect gives
    // {"cmd":"Connect"}, and Enroll gives {"cmd":"Enroll","url":…,"token":…}.
    std::visit(
        [&out](const auto& variant) {
            using T = std::decay_t<decltype(variant)>;
            if constexpr (std::is_same_v<T, Enroll>) {
                out += "\"Enroll\",";
                append_member_name(out, "url");
                append_json_string(out, variant.url);
                out += ',';
                append_member_name(out, "token");
                append_json_string(out, variant.token);
            } else if constexpr (std::is_same_v<T, Connect>) {
                out += "\"Connect\"";
            } else if constexpr (std::is_same_v<T, Disconnect>) {
                out += "\"Disconnect\"";
            } else {
                // An alternative added to Request without a branch here stops the build at this
                // assertion rather than falling into GetStatus.
                static_assert(std::is_same_v<T, GetStatus>);
                out += "\"GetStatus\"";
            }
        },
        request);
    out += '}';
    return out;
}

std::string encode_status(const Status& status) {
    std::string out;
    // Reserving up front saves repeated growth while appending; a longer address still just grows
    // the string.
    out.reserve(128);
    out += '{';
    append_member_name(out, "stato");
    append_json_string(out, name_of(status.stato));
    out += ',';
    append_member_name(out, "address");
    // An absent address or handshake age is written as the literal null, so both keys appear in
    // every record.
    if (status.address) {
        append_json_string(out, *status.address);
    } else {
        out += "null";
    }
    out += ',';
    append_member_name(out, "handshake_secondi_fa");
    if (status.handshake_secondi_fa) {
        append_u64(out, *status.handshake_secondi_fa);
    } else {
        out += "null";
    }
    out += ',';
    append_member_name(out, "bytes_tx");
    append_u64(out, status.bytes_tx);
    out += ',';
    append_member_name(out, "bytes_rx");
    append_u64(out, status.bytes_rx);
    out += '}';
    return out;
}

} // namespace krv::protocol
