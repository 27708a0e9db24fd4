#pragma once

// A strict JSON reader for reply lines: values are read into `Content`,
// syntax faults are reported with the reader's position, and nesting is
// bounded. Only `decode_reply` uses it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace krv::protocol::json {

struct Member;

// A JSON value as read, numbers kept in their classes: non-negative integers
// that fit 64 bits, negative ones that fit, and everything else as floating point.
struct Content {
    enum class Kind : std::uint8_t { Null, Bool, U64, I64, F64, String, Seq, Map };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::uint64_t u64 = 0;
    std::int64_t i64 = 0;
    double f64 = 0;
    std::string string;
    std::vector<Content> seq;
    std::vector<Member> map;
};

struct Member {
    std::string key;
    Content value;
};

// How a value is named in reason texts: "integer `5`", "string \"x\"", "map" …
std::string describe(const Content& value);

class Reader {
public:
    // Arrays and objects nest at most this deep, the outermost counting as one.
    static constexpr int max_depth = 127;

    enum class Next : std::uint8_t { Item, End, Fault };

    explicit Reader(std::string_view text) : text_(text) {}

    // Skips JSON white space and returns the next byte without taking it.
    std::optional<char> peek();
    void advance() { ++pos_; }

    // Each returns false (or `Next::Fault`) once a fault is recorded;
    // `failure()` then tells it.
    bool read_value(Content* out);  // `out` null: validate and discard
    bool read_scalar(Content& out); // a number, a string or a literal
    bool read_string(std::string& out);

    // Takes the array or object whose opening bracket is next, one nesting
    // level deeper: `item(index)` reads each item (in an object its key, then
    // `read_colon`, then its value) and `end(count)` gives the result at the
    // closing bracket `close`. Separators and their faults are taken here.
    template <typename Item, typename End> bool read_items(char close, Item item, End end);
    bool read_colon();

    // True when only white space is left; records "trailing characters" otherwise.
    bool finish();

    // Records a fault found at the current position, or at the byte just
    // ahead of it.
    bool fail(std::string reason);
    bool fail_ahead(std::string reason);

    // The recorded fault with " at line {} column {}".
    std::string failure() const;

private:
    bool enter_container();
    Next next_item(bool first, char close);
    bool read_container(char open, Content* out);
    bool read_number(Content& out);
    bool read_literal(std::string_view word);
    bool read_unicode_escape(std::string& out);
    bool read_hex4(std::uint32_t& out);

    std::string_view text_;
    std::size_t pos_ = 0;
    int depth_left_ = max_depth + 1;
    std::string reason_;
    std::size_t fault_at_ = 0;
};

template <typename Item, typename End> bool Reader::read_items(char close, Item item, End end) {
    if (!enter_container()) {
        return false;
    }
    for (std::size_t index = 0;; ++index) {
        switch (next_item(index == 0, close)) {
        case Next::Fault:
            return false;
        case Next::End:
            return end(index);
        case Next::Item:
            break;
        }
        if (!item(index)) {
            return false;
        }
    }
}

} // namespace krv::protocol::json
