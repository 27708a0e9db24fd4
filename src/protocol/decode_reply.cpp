/*
 * Decodes one reply line from the service into a Response. The line must be valid UTF-8; it is
 * trimmed of Unicode white space and read through json::Reader into a Tagged record. That record
 * holds the variant named by the "esito" member or by the first element of the array form,
 * together with the known members (by index into field_names) or the remaining elements.
 * take_variant then builds Ok, Errore or Status from what was kept. Each failure comes back as one
 * error text, either the reader's own or one made by the message helpers here.
 */
#include "protocol/decode_reply.hpp"

#include "base/utf8.hpp"
#include "protocol/json_reader.hpp"

#include <algorithm>
#include <array>
#include <span>

namespace krv::protocol {
namespace {

using json::Content;
using json::Reader;

// Enumerator order must match variant_names, because read_variant_name casts the found index to
// Variant.
enum class Variant : std::uint8_t { Ok, Errore, Status };
constexpr std::array<std::string_view, 3> variant_names{"Ok", "Errore", "Status"};

// The only member names any variant reads: the message of `Errore`, then the
// five fields of `Status` in declaration order. Every other member is
// validated and dropped while the text is read.
constexpr std::array<std::string_view, 6> field_names{
    "messaggio", "stato", "address", "handshake_secondi_fa", "bytes_tx", "bytes_rx"};
// Index 0 is Errore's field and the Status fields start at 1, so a member's Status index is its
// field_names index minus 1; bytes_tx, at 4, becomes 3.
constexpr std::size_t messaggio_field = 0;
constexpr std::size_t first_status_field = 1;

// "one of `A`, `B`, `C`"
std::string one_of(std::span<const std::string_view> names) {
    // one_of({"Ok", "Errore", "Status"}) gives "one of `Ok`, `Errore`, `Status`".
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        out += (i == 0 ? "`" : ", `") + std::string(names[i]) + "`";
    }
    return out;
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> names) {
    return "unknown variant `" + std::string(name) + "`, expected " + one_of(names);
}

std::string invalid_type(const Content& found, std::string_view expected) {
    return "invalid type: " + json::describe(found) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view name) {
    return "missing field `" + std::string(name) + "`";
}

std::string duplicate_field(std::string_view name) {
    return "duplicate field `" + std::string(name) + "`";
}

// The variant named by "esito" (or by the first element of the positional
// form), and the members or elements set aside for it.
struct Tagged {
    // Holds Ok only until read_variant_name sets it; a reply without a tag fails before
    // take_variant runs.
    Variant variant = Variant::Ok;
    bool positional = false;
    // Kept in the order read, duplicates included, so the take_ functions can report the second
    // occurrence.
    std::vector<std::pair<std::size_t, Content>> members; // index into `field_names`
    std::vector<Content> elements;
};

bool read_variant_name(Reader& reader, Variant& variant) {
    auto c = reader.peek();
    if (!c) {
        return reader.fail_ahead("EOF while parsing a value");
    }
    if (*c == '[' || *c == '{') {
        // A container is refused before it is read; a bare Content of the same kind is built only
        // so the message can describe it.
        Content container;
        container.kind = *c == '[' ? Content::Kind::Seq : Content::Kind::Map;
        return reader.fail_ahead(invalid_type(container, "variant identifier"));
    }
    Content value;
    if (!reader.read_scalar(value)) {
        return false;
    }
    // A scalar of another kind, such as 1 or true, is not a variant name.
    if (value.kind != Content::Kind::String) {
        return reader.fail_ahead(invalid_type(value, "variant identifier"));
    }
    auto found = std::ranges::find(variant_names, value.string);
    if (found == variant_names.end()) {
        return reader.fail(unknown_variant(value.string, variant_names));
    }
    variant = static_cast<Variant>(found - variant_names.begin());
    return true;
}

bool read_tagged_object(Reader& reader, Tagged& tagged) {
    bool tag_seen = false;
    std::string key;
    tagged.members.reserve(field_names.size());
    // read_items calls the first callback for each item and the second with the count after the
    // last one. With no "esito" at all, as in {} or {"messaggio":"x"}, the read fails in that
    // second callback.
    return reader.read_items(
        '}',
        [&](std::size_t) {
            if (!reader.read_string(key)) {
                return false;
            }
            // The tag is matched before the colon is read, so its value goes to read_variant_name
            // rather than into members.
            if (key == "esito") {
                // A second "esito" fails even when it names the same variant.
                if (tag_seen) {
                    return reader.fail(duplicate_field("esito"));
                }
                tag_seen = true;
                return reader.read_colon() && read_variant_name(reader, tagged.variant);
            }
            if (!reader.read_colon()) {
                return false;
            }
            Content* kept = nullptr;
            // Known names are kept whichever variant is named: "messaggio" in a Status reply is
            // kept, then ignored by take_status.
            if (auto field = std::ranges::find(field_names, key); field != field_names.end()) {
                auto index = static_cast<std::size_t>(field - field_names.begin());
                kept = &tagged.members.emplace_back(index, Content{}).second;
            }
            return reader.read_value(kept);
        },
        [&](std::size_t) { return tag_seen || reader.fail(missing_field("esito")); });
}

// The first element names the variant; the others are set aside for it.
bool read_tagged_array(Reader& reader, Tagged& tagged) {
    // positional makes take_errore and take_status read elements instead of members.
    tagged.positional = true;
    // An empty array [] has no variant name and fails as a missing "esito".
    return reader.read_items(
        ']',
        [&](std::size_t index) {
            return index == 0 ? read_variant_name(reader, tagged.variant)
                              : reader.read_value(&tagged.elements.emplace_back());
        },
        [&](std::size_t count) { return count > 0 || reader.fail(missing_field("esito")); });
}

// peek gives an empty optional at the end of input; that matches neither bracket and goes on to
// read_scalar.
bool read_tagged(Reader& reader, Tagged& tagged) {
    auto c = reader.peek();
    if (c == '{') {
        return read_tagged_object(reader, tagged);
    }
    if (c == '[') {
        return read_tagged_array(reader, tagged);
    }
    // Any other value is read in full first. A malformed scalar reports the reader's error, and a
    // valid one, e.g. 42, reports the wrong type.
    Content value;
    return reader.read_scalar(value) &&
           reader.fail(invalid_type(value, "internally tagged enum Response"));
}

// Field readers: each gives the error text of a value that does not fit.
using Fault = std::unexpected<std::string>;

std::expected<std::uint64_t, std::string> take_u64(const Content& value) {
    if (value.kind == Content::Kind::U64) {
        return value.u64;
    }
    // A signed integer kind gives an "invalid value" message; every other kind that is not u64
    // gives "invalid type".
    if (value.kind == Content::Kind::I64) {
        return Fault("invalid value: " + json::describe(value) + ", expected u64");
    }
    return Fault(invalid_type(value, "u64"));
}

std::expected<std::optional<std::uint64_t>, std::string> take_optional_u64(const Content& value) {
    if (value.kind == Content::Kind::Null) {
        return std::nullopt;
    }
    return take_u64(value);
}

std::expected<std::string, std::string> take_string(const Content& value) {
    if (value.kind == Content::Kind::String) {
        return value.string;
    }
    return Fault(invalid_type(value, "a string"));
}

std::expected<std::optional<std::string>, std::string> take_optional_string(const Content& value) {
    if (value.kind == Content::Kind::Null) {
        return std::nullopt;
    }
    return take_string(value);
}

// The enum value is the name's index, so service_state_names must stay in ServiceState order.
std::expected<ServiceState, std::string> take_state_name(std::string_view name) {
    auto found = std::ranges::find(service_state_names, name);
    if (found == service_state_names.end()) {
        return Fault(unknown_variant(name, service_state_names));
    }
    return static_cast<ServiceState>(found - service_state_names.begin());
}

// A state name, or an object with one member: the name, with null or {}.
std::expected<ServiceState, std::string> take_state(const Content& value) {
    if (value.kind == Content::Kind::String) {
        return take_state_name(value.string);
    }
    if (value.kind != Content::Kind::Map) {
        return Fault(invalid_type(value, "string or map"));
    }
    // Exactly one member is allowed: {} and {"A": null, "B": null} both fail here.
    if (value.map.size() != 1) {
        return Fault("invalid value: map, expected map with a single key");
    }
    const auto& [name, unit] = value.map.front();
    auto state = take_state_name(name);
    if (!state) {
        return state;
    }
    // The member's value must carry nothing: {"X": null} and {"X": {}} pass, while {"X": 1} fails.
    bool is_unit =
        unit.kind == Content::Kind::Null || (unit.kind == Content::Kind::Map && unit.map.empty());
    if (!is_unit) {
        return Fault(invalid_type(unit, "unit"));
    }
    return state;
}

// Assigns a field once, turning the field reader's fault into the reply's.
template <typename T, typename Take>
std::expected<void, std::string> assign(std::optional<T>& field, const Content& value, Take take) {
    // take is one of the take_ readers. On success the field becomes engaged, which is how has()
    // detects a repeat.
    auto taken = take(value);
    if (!taken) {
        return Fault(std::move(taken.error()));
    }
    field = std::move(*taken);
    return {};
}

// The five fields of a status record, read from members or elements.
struct StatusFields {
    std::optional<ServiceState> stato;
    // The outer optional means the member was seen; the inner one is empty when its value was
    // null.
    std::optional<std::optional<std::string>> address;
    std::optional<std::optional<std::uint64_t>> handshake_secondi_fa;
    std::optional<std::uint64_t> bytes_tx;
    std::optional<std::uint64_t> bytes_rx;
    static constexpr std::size_t count = 5;

    // index is the field's position among the five, as in set() and in field_names minus 1; 4 and
    // above fall to bytes_rx.
    bool has(std::size_t index) const {
        switch (index) {
        case 0:
            return stato.has_value();
        case 1:
            return address.has_value();
        case 2:
            return handshake_secondi_fa.has_value();
        case 3:
            return bytes_tx.has_value();
        default:
            return bytes_rx.has_value();
        }
    }

    std::expected<void, std::string> set(std::size_t index, const Content& value) {
        switch (index) {
        case 0:
            return assign(stato, value, take_state);
        case 1:
            return assign(address, value, take_optional_string);
        case 2:
            return assign(handshake_secondi_fa, value, take_optional_u64);
        case 3:
            return assign(bytes_tx, value, take_u64);
        default:
            return assign(bytes_rx, value, take_u64);
        }
    }

    // address and handshake_secondi_fa may be missing or null and then end up empty. stato,
    // bytes_tx and bytes_rx are required and are checked in that order.
    std::expected<Status, std::string> finish() && {
        if (!stato) {
            return Fault(missing_field("stato"));
        }
        if (!bytes_tx) {
            return Fault(missing_field("bytes_tx"));
        }
        if (!bytes_rx) {
            return Fault(missing_field("bytes_rx"));
        }
        return Status{.stato = *stato,
                      .address = address.value_or(std::nullopt),
                      .handshake_secondi_fa = handshake_secondi_fa.value_or(std::nullopt),
                      .bytes_tx = *bytes_tx,
                      .bytes_rx = *bytes_rx};
    }
};

// too_many(3, 1) gives "invalid length 3, expected 1 element in sequence"; too_many(2, 0) ends
// with "expected 0 elements in sequence".
std::string too_many(std::size_t count, std::size_t fields) {
    return "invalid length " + std::to_string(count) + ", expected " + std::to_string(fields) +
           (fields == 1 ? " element in sequence" : " elements in sequence");
}

std::expected<Response, std::string> take_status(const Tagged& tagged) {
    StatusFields fields;
    if (tagged.positional) {
        // Elements are validated in order before the length is judged. With three valid elements
        // the error is "invalid length 3, expected struct Status with 5 elements", but a bad first
        // element is reported first.
        for (std::size_t i = 0; i < StatusFields::count; ++i) {
            if (i >= tagged.elements.size()) {
                return Fault("invalid length " + std::to_string(i) +
                             ", expected struct Status with 5 elements");
            }
            if (auto set = fields.set(i, tagged.elements[i]); !set) {
                return Fault(std::move(set.error()));
            }
        }
        // Extra elements are reported only after all five fields have passed.
        if (tagged.elements.size() > StatusFields::count) {
            return Fault(too_many(tagged.elements.size(), StatusFields::count));
        }
    } else {
        for (const auto& [field, value] : tagged.members) {
            if (field < first_status_field) {
                continue;
            }
            auto index = field - first_status_field;
            // A repeated Status member fails on its second occurrence, after the first one was
            // validated.
            if (fields.has(index)) {
                return Fault(duplicate_field(field_names[field]));
            }
            if (auto set = fields.set(index, value); !set) {
                return Fault(std::move(set.error()));
            }
        }
    }
    return std::move(fields).finish();
}

std::expected<Response, std::string> take_errore(const Tagged& tagged) {
    std::optional<std::string> messaggio;
    if (tagged.positional) {
        // The array form needs its one element: ["Errore"] fails here, while ["Errore", "x", 1]
        // fails on length after "x" is checked.
        if (tagged.elements.empty()) {
            return Fault(
                "invalid length 0, expected struct variant Response::Errore with 1 element");
        }
        if (auto set = assign(messaggio, tagged.elements.front(), take_string); !set) {
            return Fault(std::move(set.error()));
        }
        if (tagged.elements.size() > 1) {
            return Fault(too_many(tagged.elements.size(), 1));
        }
    } else {
        for (const auto& [field, value] : tagged.members) {
            // Only messaggio counts; Status members kept from the same object are ignored.
            if (field != messaggio_field) {
                continue;
            }
            if (messaggio) {
                return Fault(duplicate_field(field_names[field]));
            }
            if (auto set = assign(messaggio, value, take_string); !set) {
                return Fault(std::move(set.error()));
            }
        }
    }
    if (!messaggio) {
        return Fault(missing_field("messaggio"));
    }
    return Errore{std::move(*messaggio)};
}

std::expected<Response, std::string> take_variant(const Tagged& tagged) {
    switch (tagged.variant) {
    case Variant::Ok:
        // Ok takes no data: extra members in the object form are ignored, but ["Ok", 1] fails with
        // a length of 1.
        if (tagged.positional && !tagged.elements.empty()) {
            return Fault(too_many(tagged.elements.size(), 0));
        }
        return Ok{};
    case Variant::Errore:
        return take_errore(tagged);
    case Variant::Status:
        return take_status(tagged);
    }
    return Ok{};
}

// Unicode white space beyond ASCII, as UTF-8 sequences.
constexpr std::array<std::string_view, 19> wide_spaces{
    "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
    "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200a",
    "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};

bool is_ascii_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Trims Unicode white space from both ends of the line.
std::string_view trim_unicode_space(std::string_view text) {
    // At the front, ASCII space is removed one byte at a time, then any listed multi-byte space,
    // until neither matches.
    for (;;) {
        if (!text.empty() && is_ascii_space(text.front())) {
            text.remove_prefix(1);
        } else if (auto space = std::ranges::find_if(
                       wide_spaces, [&](auto wide) { return text.starts_with(wide); });
                   space != wide_spaces.end()) {
            text.remove_prefix(space->size());
        } else {
            break;
        }
    }
    for (;;) {
        if (!text.empty() && is_ascii_space(text.back())) {
            text.remove_suffix(1);
        } else if (!text.empty() && static_cast<unsigned char>(text.back()) < 0x80) {
            break;
        } else if (auto space = std::ranges::find_if(
                       wide_spaces, [&](auto wide) { return text.ends_with(wide); });
                   space != wide_spaces.end()) {
            text.remove_suffix(space->size());
        } else {
            break;
        }
    }
    return text;
}

} // namespace

std::expected<Response, std::string> decode_reply(std::string_view line) {
    // The whole line is checked before trimming, so the trim compares only well-formed sequences.
    if (!base::is_utf8(line)) {
        return Fault("stream did not contain valid UTF-8");
    }
    // Surrounding white space, such as a final newline, is dropped before the reader sees the
    // text.
    Reader reader(trim_unicode_space(line));
    Tagged tagged;
    if (!read_tagged(reader, tagged)) {
        return Fault(reader.failure());
    }
    auto response = take_variant(tagged);
    // finish is consulted only when a variant was built, so a field error is returned in
    // preference to whatever finish reports.
    if (response && !reader.finish()) {
        return Fault(reader.failure());
    }
    return response;
}

} // namespace krv::protocol
