/*
 * Runs decode_reply over the shared reply_cases table and checks either the exact Response or the
 * exact error text. It also checks that a trailing line feed changes nothing. Two further tests
 * pin line and column counting across line breaks, and the errors for very deep nesting and a
 * 5000-digit number.
 */
#include "protocol/decode_reply.hpp"
#include "protocol/encode.hpp"
#include "reply_cases.hpp"

#include <gtest/gtest.h>

namespace krv::protocol {

// Readable failure output: the variant and its fields as the agent would
// hand them on.
void PrintTo(const Response& response, std::ostream* out) {
    // An Errore's message is printed through the Enroll request encoder, which yields it
    // JSON-escaped. A Status is printed through encode_status.
    std::visit(
        [out](const auto& variant) {
            using T = std::decay_t<decltype(variant)>;
            if constexpr (std::is_same_v<T, Ok>) {
                *out << "Ok";
            } else if constexpr (std::is_same_v<T, Errore>) {
                *out << "Errore " << encode_request(Enroll{variant.messaggio, ""});
            } else {
                *out << "Status " << encode_status(variant);
            }
        },
        response);
}

namespace {

using testing::ReplyCase;

class DecodeReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(DecodeReply, GivesTheResponseOrTheReason) {
    const ReplyCase& reply = GetParam();
    auto decoded = decode_reply(reply.line);
    // The table row holds a Response, so decoding must succeed. Otherwise decoding must fail with
    // exactly the row's text.
    if (reply.expected) {
        ASSERT_TRUE(decoded.has_value()) << decoded.error();
        EXPECT_EQ(*decoded, *reply.expected);
    } else {
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error(), reply.expected.error());
    }
}

TEST_P(DecodeReply, ReadsTheSameWithTheLineFeedOfTheWire) {
    const ReplyCase& reply = GetParam();
    // The line feed that ends a reply on the wire must not change the result, whether success or
    // error.
    EXPECT_EQ(decode_reply(reply.line + "\n"), decode_reply(reply.line));
}

INSTANTIATE_TEST_SUITE_P(Table, DecodeReply, ::testing::ValuesIn(testing::reply_cases),
                         [](const auto& info) { return info.param.name; });

TEST(DecodeReplyPosition, CountsLinesAndColumnsOfMultiLineText) {
    EXPECT_EQ(decode_reply("{\"esito\":\n\"Ok\",\n  x}").error(),
              "key must be a string at line 3 column 3");
}

TEST(DecodeReplyRobustness, SurvivesDeepNestingAndHugeNumbers) {
    std::string deep(100000, '[');
    // `["Ok",` takes six columns. Brackets 7 through 133 are the next 127 openings, so the one at
    // column 133 is the 128th level, as in depth_128_positional.
    EXPECT_EQ(decode_reply("[\"Ok\"," + deep).error(),
              "recursion limit exceeded at line 1 column 133");
    std::string digits(5000, '9');
    // The prefix up to the colon after bytes_tx is 48 characters. The error is reported at the
    // last digit, column 48 + 5000 = 5048.
    EXPECT_EQ(decode_reply(R"({"esito":"Status","stato":"Connesso","bytes_tx":)" + digits +
                           R"(,"bytes_rx":0})")
                  .error(),
              "number out of range at line 1 column 5048");
}

} // namespace
} // namespace krv::protocol
