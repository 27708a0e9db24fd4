/*
 * Reads JSON by moving a byte cursor over one string_view, and words read values for reason texts.
 * peek skips white space. read_value sends brackets to read_container, which drives read_items and
 * next_item for separators, closing brackets and depth, and sends everything else to read_scalar
 * and its number, literal and string readers. Each fault goes through fail or fail_ahead, which
 * keep only a reason and a byte offset; failure turns that offset into a line and column later. A
 * caller reads one value, then calls finish, and asks for failure only after a false return.
 */
#include "protocol/json_reader.hpp"

#include "base/utf8.hpp"

#include <algorithm>
#include <charconv>
#include <climits>

namespace krv::protocol::json {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Covers C0 controls, DEL with the C1 range, the soft hyphen, and several zero-width, separator,
// direction and byte-order-mark code points that would be invisible or misleading if copied into a
// message.
bool is_unprintable(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0xad || (c >= 0x200b && c <= 0x200f) ||
           (c >= 0x2028 && c <= 0x202e) || (c >= 0x2060 && c <= 0x2064) || c == 0xfeff;
}

// The text between double quotation marks, with quotes, reverse solidi and
// invisible characters escaped so that the reason stays readable.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        const auto c = base::decode_utf8(text, i);
        if (!c) { // copied unchanged, a byte at a time
            out += text[i++];
            continue;
        }
        i += c->length;
        switch (c->code_point) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\0':
            out += "\\0";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (is_unprintable(c->code_point)) {
                char hex[8];
                auto end = std::to_chars(hex, hex + sizeof hex,
                                         static_cast<std::uint32_t>(c->code_point), 16)
                               .ptr;
                out += "\\u{" + std::string(hex, end) + "}";
            } else {
                // Printable characters keep their original bytes, with a multibyte one copied
                // whole.
                out.append(text.substr(start, i - start));
            }
        }
    }
    out += '"';
    return out;
}

// Shortest digits that read back to the same value, laid out without an
// exponent, and always with a decimal point: 1.0, 0.0001, 1e21 as
// 1000000000000000000000.0.
std::string decimal_text(double value) {
    char buffer[64];
    // With scientific format and no precision, to_chars gives the shortest digits that read back
    // exactly (123.45 as 1.2345e+02); the rest only moves the decimal point.
    auto end =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
    std::string_view scientific(buffer, end);
    auto e_at = scientific.find('e');
    std::string_view mantissa = scientific.substr(0, e_at);
    int exponent = 0;
    // Integer from_chars accepts a minus but not a plus, so a plus after the e is skipped: "e+02"
    // reads as 2 and "e-04" as -4.
    std::from_chars(scientific.data() + e_at + 1 + (scientific[e_at + 1] == '+'), end, exponent);

    std::string sign;
    if (!mantissa.empty() && mantissa.front() == '-') {
        sign = "-";
        mantissa.remove_prefix(1);
    }
    std::string digits;
    std::ranges::copy_if(mantissa, std::back_inserter(digits), is_digit);

    std::string out = sign;
    // A non-negative exponent puts exponent+1 digits before the point, padding with zeros if there
    // are fewer: 12345 with exponent 2 gives 123.45, and 0 ("0e+00") gives 0.0.
    if (exponent >= 0) {
        auto whole = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= whole) {
            out += digits + std::string(whole - digits.size(), '0') + ".0";
        } else {
            out += digits.substr(0, whole) + "." + digits.substr(whole);
        }
    } else {
        // A negative exponent needs -exponent-1 zeros after "0.", so 1 with exponent -4 gives
        // 0.0001.
        out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    }
    return out;
}

} // namespace

std::string describe(const Content& value) {
    switch (value.kind) {
    case Content::Kind::Null:
        return "unit value";
    case Content::Kind::Bool:
        return value.boolean ? "boolean `true`" : "boolean `false`";
    case Content::Kind::U64:
        return "integer `" + std::to_string(value.u64) + "`";
    case Content::Kind::I64:
        return "integer `" + std::to_string(value.i64) + "`";
    case Content::Kind::F64:
        // decimal_text keeps a float such as 1.0 reading as `1.0`, so it cannot be mistaken for
        // the integer `1` in a reason text.
        return "floating point `" + decimal_text(value.f64) + "`";
    case Content::Kind::String:
        return "string " + quoted(value.string);
    case Content::Kind::Seq:
        return "sequence";
    case Content::Kind::Map:
        return "map";
    }
    // Reached only for a kind value outside the enumerators, and gives an empty text.
    return {};
}

// Skipped white space is consumed for good, so after a call pos_ sits on the returned byte.
std::optional<char> Reader::peek() {
    while (pos_ < text_.size()) {
        char c = text_[pos_];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            return c;
        }
        ++pos_;
    }
    return std::nullopt;
}

// failure counts the bytes before fault_at_, so fault_at_ must be one past the byte to blame. fail
// is used once that byte has been taken; fail_ahead is used while pos_ still points at it, and
// never goes past the end. In "[1,]", pos_ is 3 at the bracket, and the trailing comma is reported
// at column 4.
bool Reader::fail(std::string reason) {
    reason_ = std::move(reason);
    fault_at_ = pos_;
    return false;
}

bool Reader::fail_ahead(std::string reason) {
    reason_ = std::move(reason);
    fault_at_ = std::min(pos_ + 1, text_.size());
    return false;
}

std::string Reader::failure() const {
    std::string_view before = text_.substr(0, fault_at_);
    auto line = 1 + std::ranges::count(before, '\n');
    auto line_start = before.rfind('\n');
    auto column = line_start == std::string_view::npos ? fault_at_ : fault_at_ - line_start - 1;
    return reason_ + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

bool Reader::finish() {
    return !peek() || fail_ahead("trailing characters");
}

// depth_left_ starts at 128 and drops by one at each open bracket, so the 127th nested container
// still reads and the 128th hits 0 and fails. next_item gives a level back at each closing
// bracket. Expects pos_ on the bracket, which advance takes.
bool Reader::enter_container() {
    if (--depth_left_ == 0) {
        return fail_ahead("recursion limit exceeded");
    }
    advance();
    return true;
}

// The closing bracket ends the container, even at once for [] or {}. Every item after the first
// must follow a comma, and a comma directly before the bracket is a trailing comma.
Reader::Next Reader::next_item(bool first, char close) {
    const bool list = close == ']';
    auto fault = [this](std::string reason) {
        fail_ahead(std::move(reason));
        return Next::Fault;
    };
    auto c = peek();
    if (!c) {
        return fault(list ? "EOF while parsing a list" : "EOF while parsing an object");
    }
    if (*c == close) {
        advance();
        ++depth_left_;
        return Next::End;
    }
    if (!first) {
        if (*c != ',') {
            return fault(list ? "expected `,` or `]`" : "expected `,` or `}`");
        }
        advance();
        c = peek();
        // An empty optional never equals close, so end of text falls through to the EOF check
        // below.
        if (c == close) {
            return fault("trailing comma");
        }
    }
    if (!c) {
        return fault("EOF while parsing a value");
    }
    // Only objects check the first byte here; in a list, a bad byte is refused later by
    // read_scalar as "expected value".
    if (!list && *c != '"') {
        return fault("key must be a string");
    }
    return Next::Item;
}

bool Reader::read_colon() {
    auto c = peek();
    if (!c) {
        return fail_ahead("EOF while parsing an object");
    }
    if (*c != ':') {
        return fail_ahead("expected `:`");
    }
    advance();
    return true;
}

// A null out still checks the grammar and reports the same faults, but keeps nothing at any depth,
// because read_container passes null to every nested value.
bool Reader::read_value(Content* out) {
    auto c = peek();
    if (!c) {
        return fail_ahead("EOF while parsing a value");
    }
    if (*c == '[' || *c == '{') {
        return read_container(*c, out);
    }
    if (out) {
        return read_scalar(*out);
    }
    Content discarded;
    return read_scalar(discarded);
}

bool Reader::read_container(char open, Content* out) {
    const auto done = [](std::size_t) { return true; };
    if (open == '[') {
        if (out) {
            out->kind = Content::Kind::Seq;
        }
        return read_items(
            ']', [&](std::size_t) { return read_value(out ? &out->seq.emplace_back() : nullptr); },
            done);
    }
    if (out) {
        out->kind = Content::Kind::Map;
    }
    // key is reused for every member: it is moved into each Member, and read_string clears it
    // before filling it again.
    std::string key;
    return read_items(
        '}',
        [&](std::size_t) {
            // next_item has already checked the key's opening quotation mark, which read_string
            // takes without looking.
            if (!read_string(key) || !read_colon()) {
                return false;
            }
            Content* value = nullptr;
            if (out) {
                // Members stay in reading order, and a repeated key is kept as another Member;
                // nothing here merges or refuses duplicates.
                value = &out->map.emplace_back(Member{std::move(key), Content{}}).value;
            }
            return read_value(value);
        },
        done);
}

// The kind is set before the text is checked, so after a failure out may show a kind whose value
// was never read.
bool Reader::read_scalar(Content& out) {
    auto c = peek();
    if (!c) {
        return fail_ahead("EOF while parsing a value");
    }
    switch (*c) {
    case '"':
        out.kind = Content::Kind::String;
        return read_string(out.string);
    case 'n':
        out.kind = Content::Kind::Null;
        return read_literal("null");
    case 't':
        out.kind = Content::Kind::Bool;
        out.boolean = true;
        return read_literal("true");
    case 'f':
        out.kind = Content::Kind::Bool;
        out.boolean = false;
        return read_literal("false");
    default:
        if (*c == '-' || is_digit(*c)) {
            return read_number(out);
        }
        return fail_ahead("expected value");
    }
}

// peek matched only the first letter. Each remaining byte is taken before it is compared, so
// "nulx" is refused at column 4, on the x. Bytes after a complete word are left for the caller.
bool Reader::read_literal(std::string_view word) {
    advance();
    for (char expected : word.substr(1)) {
        if (pos_ >= text_.size()) {
            return fail("EOF while parsing a value");
        }
        if (text_[pos_++] != expected) {
            return fail("expected ident");
        }
    }
    return true;
}

bool Reader::read_number(Content& out) {
    const std::size_t start = pos_;
    const bool negative = text_[pos_] == '-';
    if (negative) {
        advance();
    }
    auto digit_ahead = [this] { return pos_ < text_.size() && is_digit(text_[pos_]); };
    if (pos_ >= text_.size()) {
        return fail("EOF while parsing a value");
    }
    char lead = text_[pos_++];
    std::uint64_t significand = 0;
    bool fits = true;
    // A leading zero may not be followed by another digit: "01" fails at the 1, while "0", "0.5"
    // and "0e1" continue.
    if (lead == '0') {
        if (digit_ahead()) {
            return fail_ahead("invalid number");
        }
    } else if (is_digit(lead)) {
        significand = static_cast<std::uint64_t>(lead - '0');
        for (; digit_ahead(); advance()) {
            auto digit = static_cast<std::uint64_t>(text_[pos_] - '0');
            // The test runs before multiplying, so it flags the first digit that would pass
            // UINT64_MAX: 18446744073709551615 fits and ...616 does not. The wrapped value after
            // that is never used.
            if (fits && significand > (UINT64_MAX - digit) / 10) {
                fits = false;
            }
            significand = significand * 10 + digit;
        }
    } else {
        // Reached for "-" followed by a non-digit; that byte has been taken, so the fault points
        // at it.
        return fail("invalid number");
    }

    bool is_float = !fits;
    // A point or an exponent must be followed by at least one digit, so "1." and "1e+" fail.
    auto read_digits = [&]() {
        if (pos_ >= text_.size()) {
            return fail_ahead("EOF while parsing a value");
        }
        if (!digit_ahead()) {
            return fail_ahead("invalid number");
        }
        while (digit_ahead()) {
            advance();
        }
        return true;
    };
    if (pos_ < text_.size() && text_[pos_] == '.') {
        is_float = true;
        advance();
        if (!read_digits()) {
            return false;
        }
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        is_float = true;
        advance();
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) {
            advance();
        }
        if (!read_digits()) {
            return false;
        }
    }

    if (!is_float) {
        if (!negative) {
            out.kind = Content::Kind::U64;
            out.u64 = significand;
        } else if (significand == 0 || significand > (std::uint64_t{1} << 63)) {
            out.kind = Content::Kind::F64; // -0 and values below the signed range
            out.f64 = -static_cast<double>(significand);
        } else {
            out.kind = Content::Kind::I64;
            out.i64 = static_cast<std::int64_t>(0 - significand);
        }
        return true;
    }

    std::string_view token = text_.substr(start, pos_ - start);
    out.kind = Content::Kind::F64;
    // from_chars takes the token's leading minus, and leaves out.f64 unchanged when out of range,
    // so the branch below sets it.
    auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), out.f64);
    if (error == std::errc::result_out_of_range) {
        // Either too large (a fault) or too small (reads as zero): tell them
        // apart by the decimal order of the first significant digit.
        std::string_view mantissa = token.substr(negative ? 1 : 0);
        auto exponent_at = mantissa.find_first_of("eE");
        long long order = 0;
        if (exponent_at != std::string_view::npos) {
            std::string_view exponent = mantissa.substr(exponent_at + 1);
            if (!exponent.empty() && exponent.front() == '+') {
                exponent.remove_prefix(1);
            }
            if (std::from_chars(exponent.data(), exponent.data() + exponent.size(), order).ec !=
                std::errc{}) {
                order = exponent.front() == '-' ? LLONG_MIN / 2 : LLONG_MAX / 2;
            }
            // Any exponent this far out means the same, and the sum below
            // must not overflow.
            order = std::clamp(order, LLONG_MIN / 2, LLONG_MAX / 2);
            mantissa = mantissa.substr(0, exponent_at);
        }
        auto point = std::min(mantissa.find('.'), mantissa.size());
        auto first_significant = mantissa.find_first_of("123456789");
        if (first_significant == std::string_view::npos) {
            first_significant = point; // all zeros: reads as zero below
            order = LLONG_MIN / 2;
        }
        // place is the decimal position of the first significant digit plus one ("123.4" gives 3,
        // "0.001" gives -2), so a positive order + place means a value of at least 1, which can
        // only be too large. "1e400" gives 401 and fails; "1e-400" gives -399 and reads as zero.
        long long place = first_significant < point
                              ? static_cast<long long>(point - first_significant)
                              : -static_cast<long long>(first_significant - point) + 1;
        if (order + place > 0) {
            // fail here points the column at the number's last byte.
            return fail("number out of range");
        }
        out.f64 = negative ? -0.0 : 0.0;
    }
    return true;
}

// Takes exactly four hex digits in either case. Each byte is taken before it is checked, so a bad
// one is reported at its own column.
bool Reader::read_hex4(std::uint32_t& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
        if (pos_ >= text_.size()) {
            return fail("EOF while parsing a string");
        }
        char c = text_[pos_++];
        std::uint32_t value = 0;
        if (is_digit(c)) {
            value = static_cast<std::uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            value = static_cast<std::uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            value = static_cast<std::uint32_t>(c - 'A' + 10);
        } else {
            return fail("invalid escape");
        }
        out = out * 16 + value;
    }
    return true;
}

bool Reader::read_unicode_escape(std::string& out) {
    std::uint32_t unit = 0;
    if (!read_hex4(unit)) {
        return false;
    }
    // A low surrogate with no high one before it is refused.
    if (unit >= 0xdc00 && unit <= 0xdfff) {
        return fail("lone leading surrogate in hex escape");
    }
    // Any value outside D800–DFFF is a whole code point.
    if (unit < 0xd800 || unit > 0xdbff) {
        base::append_utf8(out, unit);
        return true;
    }
    for (char expected : {'\\', 'u'}) {
        if (pos_ >= text_.size()) {
            return fail("EOF while parsing a string");
        }
        if (text_[pos_++] != expected) {
            return fail("unexpected end of hex escape");
        }
    }
    std::uint32_t low = 0;
    if (!read_hex4(low)) {
        return false;
    }
    if (low < 0xdc00 || low > 0xdfff) {
        return fail("lone leading surrogate in hex escape");
    }
    base::append_utf8(out, 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00));
    return true;
}

bool Reader::read_string(std::string& out) {
    // Expects pos_ on the opening quotation mark, and on success leaves pos_ just past the closing
    // one.
    advance(); // the opening quotation mark
    out.clear();
    for (;;) {
        std::size_t run = pos_;
        // Plain bytes are copied a run at a time; bytes from 0x80 up count as plain and pass with
        // no UTF-8 check here.
        while (run < text_.size()) {
            auto byte = static_cast<unsigned char>(text_[run]);
            if (byte == '"' || byte == '\\' || byte < 0x20) {
                break;
            }
            ++run;
        }
        out.append(text_.substr(pos_, run - pos_));
        pos_ = run;
        if (pos_ >= text_.size()) {
            return fail("EOF while parsing a string");
        }
        char c = text_[pos_++];
        if (c == '"') {
            return true;
        }
        if (c != '\\') {
            // A raw byte below 0x20, tab and line feed included, is refused inside a string, and
            // the column points at it.
            return fail("control character (\\u0000-\\u001F) found while parsing a string");
        }
        if (pos_ >= text_.size()) {
            return fail("EOF while parsing a string");
        }
        switch (text_[pos_++]) {
        case '"':
            out += '"';
            break;
        case '\\':
            out += '\\';
            break;
        case '/':
            out += '/';
            break;
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'u':
            if (!read_unicode_escape(out)) {
                return false;
            }
            break;
        default:
            return fail("invalid escape");
        }
    }
}

} // namespace krv::protocol::json
