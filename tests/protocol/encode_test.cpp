/*
 * Pins the exact single-line JSON text written for each request kind and for a Status, including
 * escaping and member order.
 */
#include "protocol/encode.hpp"

#include <gtest/gtest.h>

namespace krv::protocol {
namespace {

TEST(EncodeRequest, WritesTheExactLines) {
    EXPECT_EQ(encode_request(Connect{}), R"({"cmd":"Connect"})");
    EXPECT_EQ(encode_request(Disconnect{}), R"({"cmd":"Disconnect"})");
    EXPECT_EQ(encode_request(GetStatus{}), R"({"cmd":"GetStatus"})");
    EXPECT_EQ(encode_request(Enroll{"", ""}), R"({"cmd":"Enroll","url":"","token":""})");
}

TEST(EncodeRequest, EscapesEnrollTextsAndStaysOnOneLine) {
    std::string url = "https://a\"b\nc\\d/e\x01\x1f\x7f\b\t\f\r";
    std::string token = "perch\u00e9-\u00c8-\u65e5";
    EXPECT_EQ(encode_request(Enroll{url, token}),
              "{\"cmd\":\"Enroll\",\"url\":\"https://a\\\"b\\nc\\\\d/e\\u0001\\u001f\x7f"
              "\\b\\t\\f\\r\",\"token\":\"perch\u00e9-\u00c8-\u65e5\"}");
    EXPECT_EQ(encode_request(Enroll{url, token}).find('\n'), std::string::npos);
}

TEST(EncodeStatus, WritesAllFiveMembersInOrder) {
    EXPECT_EQ(
        encode_status(Status{ServiceState::Disconnesso, std::nullopt, std::nullopt, 0, 0}),
        R"({"stato":"Disconnesso","address":null,"handshake_secondi_fa":null,"bytes_tx":0,"bytes_rx":0})");
    // A quote inside the address is escaped, and the u64 maximum is written in full without loss.
    EXPECT_EQ(
        encode_status(
            Status{ServiceState::Connesso, "fd00::\"2\"", 12, 1048576, 18446744073709551615u}),
        R"({"stato":"Connesso","address":"fd00::\"2\"","handshake_secondi_fa":12,"bytes_tx":1048576,"bytes_rx":18446744073709551615})");
}

} // namespace
} // namespace krv::protocol
