/*
 * Each ReplyCase pairs a raw reply line with either the Response it must decode to or the exact
 * error text. The helpers fails, nested_arrays and connesso_1_2 build the entries. The groups in
 * the table show the order in which the reader refuses: the whole line's UTF-8 check first, with
 * no position; then syntax and tag faults, with line and column; then faults in a variant's
 * fields, again without position.
 */
#pragma once

// Reply lines and what reading them must give. Shared by the reader's tests
// and the fuzzer's seed corpus.

#include "protocol/messages.hpp"

#include <expected>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace krv::protocol::testing {

// One case of the table. name is used as the gtest parameter name, so it must be unique and
// contain only characters gtest accepts.
struct ReplyCase {
    std::string name;
    // The exact bytes given to the reader, without a trailing line feed. The decoding test adds
    // one separately.
    std::string line;
    // Holds a Response when decoding must succeed, or the exact error text when it must fail. The
    // text is compared whole.
    std::expected<Response, std::string> expected;
};

// Prints the raw line, so a failing case shows its input.
inline void PrintTo(const ReplyCase& reply, std::ostream* out) {
    *out << reply.line;
}

// Wraps a reason into the error side, so failing rows read fails("...") next to the successful
// ones.
inline std::unexpected<std::string> fails(std::string reason) {
    return std::unexpected(std::move(reason));
}

// Gives depth opening brackets and then depth closing ones. For example, nested_arrays(2) is
// "[[]]". Inside the 18-character prefix {"esito":"Ok","x": the outer object adds one level, so
// 126 arrays make depth 127 and 127 make 128. That is why the depth_128 error column is 18 + 127 =
// 145.
inline std::string nested_arrays(int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
}

// The expected Status shared by several rows: Connesso, no address or handshake, 1 byte sent and 2
// received.
inline const Status connesso_1_2{ServiceState::Connesso, std::nullopt, std::nullopt, 1, 2};

// Members may come in any order, and unknown members are ignored. Positional arrays map to the
// variant's fields in declaration order, so optional fields must appear as null. Unicode spaces
// are trimmed only around the whole line, never between tokens. Numbers must be non-negative
// integers within u64: 18446744073709551616, -0, 1.0 and 1e3 are all read as floating point and
// refused. The first fault met ends reading, so a duplicate tag is reported before a later syntax
// fault, and a missing field before trailing characters.
inline const std::vector<ReplyCase> reply_cases = {
    // Well-formed replies.
    {"ok", R"({"esito":"Ok"})", Ok{}},
    {"ok_ignores_other_members", R"({"esito":"Ok","note":"x","messaggio":5})", Ok{}},
    {"errore", R"({"esito":"Errore","messaggio":"rete irraggiungibile"})",
     Errore{"rete irraggiungibile"}},
    {"errore_empty_message", R"({"esito":"Errore","messaggio":""})", Errore{""}},
    {"tag_not_first", R"({"messaggio":"x","esito":"Errore"})", Errore{"x"}},
    {"status_full",
     R"({"esito":"Status","stato":"Connesso","address":"10.8.0.2","handshake_secondi_fa":12,"bytes_tx":1048576,"bytes_rx":2097152})",
     Status{ServiceState::Connesso, "10.8.0.2", 12, 1048576, 2097152}},
    {"status_optional_fields_missing_and_unknown_member_ignored",
     R"({"esito":"Status","stato":"Connesso","bytes_tx":1,"bytes_rx":2,"extra":[1,{"a":null}]})",
     connesso_1_2},
    {"status_optional_fields_null",
     R"({"esito":"Status","stato":"Disconnesso","address":null,"handshake_secondi_fa":null,"bytes_tx":0,"bytes_rx":0})",
     Status{ServiceState::Disconnesso, std::nullopt, std::nullopt, 0, 0}},
    {"status_u64_max",
     R"({"esito":"Status","stato":"Connessione","bytes_tx":0,"bytes_rx":18446744073709551615})",
     Status{ServiceState::Connessione, std::nullopt, std::nullopt, 0, 18446744073709551615u}},
    {"state_as_single_member_object_with_null",
     R"({"esito":"Status","stato":{"Connesso":null},"bytes_tx":1,"bytes_rx":2})", connesso_1_2},
    {"state_as_single_member_object_with_empty_object",
     R"({"esito":"Status","stato":{"Connesso":{}},"bytes_tx":1,"bytes_rx":2})", connesso_1_2},
    {"escaped_names_and_texts",
     R"({"\u0065sito":"Errore","messaggio":"\"a\"\\\/\b\f\n\r\t\u00e8\ud83d\ude00"})",
     Errore{"\"a\"\\/\b\f\n\r\t\u00e8\U0001F600"}},
    {"raw_utf8_text", "{\"esito\":\"Errore\",\"messaggio\":\"perch\u00e9 \u2014 \u65e5\"}",
     Errore{"perch\u00e9 \u2014 \u65e5"}},
    {"json_white_space_between_tokens", "{ \"esito\" :\t\"Ok\" ,\r\n \"a\" : [ ] }", Ok{}},
    {"trimmed_spaces_cr_lf", "  {\"esito\":\"Ok\"}  \r\n", Ok{}},
    {"trimmed_unicode_spaces", "\u00a0\u3000\u2028{\"esito\":\"Ok\"}\u0085\u205f\u000b", Ok{}},
    {"positional_ok", R"(["Ok"])", Ok{}},
    {"positional_errore", R"(["Errore","m"])", Errore{"m"}},
    {"positional_status", R"(["Status","Connesso",null,null,1,2])", connesso_1_2},
    {"depth_127_in_ignored_member", "{\"esito\":\"Ok\",\"x\":" + nested_arrays(126) + "}", Ok{}},

    // Faults found while the text is read: with the position.
    {"empty", "", fails("EOF while parsing a value at line 1 column 0")},
    {"only_white_space", " \r\n", fails("EOF while parsing a value at line 1 column 0")},
    {"not_json", "ciao", fails("expected value at line 1 column 1")},
    {"missing_comma", R"({"esito":"Ok" "a":1})", fails("expected `,` or `}` at line 1 column 15")},
    {"missing_colon", R"({"esito" "Ok"})", fails("expected `:` at line 1 column 10")},
    {"unquoted_key", R"({esito:"Ok"})", fails("key must be a string at line 1 column 2")},
    {"trailing_comma", R"({"esito":"Ok",})", fails("trailing comma at line 1 column 15")},
    {"broken_off_object", R"({"esito":"Ok")",
     fails("EOF while parsing an object at line 1 column 13")},
    {"broken_off_string", R"({"esito":"O)",
     fails("EOF while parsing a string at line 1 column 11")},
    {"bad_literal", R"({"esito":"Ok","a":nul})", fails("expected ident at line 1 column 22")},
    {"bad_number", R"({"esito":"Ok","a":01})", fails("invalid number at line 1 column 20")},
    {"bad_escape", R"({"esito":"Ok","a":"\x"})", fails("invalid escape at line 1 column 21")},
    {"lone_surrogate", R"({"esito":"Ok","a":"\udc00"})",
     fails("lone leading surrogate in hex escape at line 1 column 25")},
    {"raw_control_character_in_string", "{\"esito\":\"Ok\",\"a\":\"\x01\"}",
     fails("control character (\\u0000-\\u001F) found while parsing a string at line 1 column 20")},
    {"number_out_of_range", R"({"esito":"Ok","a":1e400})",
     fails("number out of range at line 1 column 23")},
    {"exponent_as_large_as_an_integer_goes", R"({"esito":"Ok","a":6e9223372036854775807})",
     fails("number out of range at line 1 column 39")},
    {"non_breaking_space_between_tokens", "{\"esito\":\u00a0\"Ok\"}",
     fails("expected value at line 1 column 10")},
    {"trailing_characters", R"({"esito":"Ok"} x)",
     fails("trailing characters at line 1 column 16")},
    {"two_values", R"({"esito":"Ok"}{"esito":"Ok"})",
     fails("trailing characters at line 1 column 15")},
    {"no_tag", R"({"messaggio":"x"})", fails("missing field `esito` at line 1 column 17")},
    {"empty_object", "{}", fails("missing field `esito` at line 1 column 2")},
    {"tag_twice", R"({"esito":"Ok","esito":"Ok"})",
     fails("duplicate field `esito` at line 1 column 21")},
    {"tag_twice_ends_reading_before_a_later_syntax_fault", R"({"esito":"Ok","esito":)",
     fails("duplicate field `esito` at line 1 column 21")},
    {"unknown_variant_is_case_sensitive", R"({"esito":"ok"})",
     fails("unknown variant `ok`, expected one of `Ok`, `Errore`, `Status` at line 1 column 13")},
    {"tag_not_a_string", R"({"esito":5})",
     fails("invalid type: integer `5`, expected variant identifier at line 1 column 11")},
    {"tag_null", R"({"esito":null})",
     fails("invalid type: unit value, expected variant identifier at line 1 column 14")},
    {"tag_object", R"({"esito":{"Ok":null}})",
     fails("invalid type: map, expected variant identifier at line 1 column 10")},
    {"reply_is_a_number", "5",
     fails(
         "invalid type: integer `5`, expected internally tagged enum Response at line 1 column 1")},
    {"reply_is_a_string", R"("Ok")",
     fails("invalid type: string \"Ok\", expected internally tagged enum Response at line 1 column "
           "4")},
    {"reply_is_a_boolean", "true",
     fails("invalid type: boolean `true`, expected internally tagged enum Response at line 1 "
           "column 4")},
    {"positional_empty", "[]", fails("missing field `esito` at line 1 column 2")},
    {"depth_128", "{\"esito\":\"Ok\",\"x\":" + nested_arrays(127) + "}",
     fails("recursion limit exceeded at line 1 column 145")},
    {"depth_128_positional", "[\"Ok\"," + nested_arrays(127) + "]",
     fails("recursion limit exceeded at line 1 column 133")},

    // A line that is not UTF-8 is refused before it is read: no position.
    {"invalid_byte_in_text", "{\"esito\":\"Errore\",\"messaggio\":\"\xff\"}",
     fails("stream did not contain valid UTF-8")},
    {"overlong_form", "{\"esito\":\"Errore\",\"messaggio\":\"\xc0\xaf\"}",
     fails("stream did not contain valid UTF-8")},
    {"surrogate_as_utf8", "{\"esito\":\"Ok\",\"a\":\"\xed\xa0\x80\"}",
     fails("stream did not contain valid UTF-8")},
    {"sequence_cut_at_end", "{\"esito\":\"Ok\"}\xe2\x82",
     fails("stream did not contain valid UTF-8")},
    {"not_utf8_before_a_syntax_fault", "{\"esito\" \xf4\x90\x80\x80",
     fails("stream did not contain valid UTF-8")},

    // Faults found while the variant's fields are taken: no position.
    {"status_without_any_field", R"({"esito":"Status"})", fails("missing field `stato`")},
    {"status_missing_fields_in_declaration_order",
     R"({"esito":"Status","bytes_rx":1,"stato":"Connesso"})", fails("missing field `bytes_tx`")},
    {"status_field_fault_before_trailing_characters", R"({"esito":"Status"} x)",
     fails("missing field `stato`")},
    {"errore_without_message", R"({"esito":"Errore"})", fails("missing field `messaggio`")},
    {"field_twice_even_when_equal",
     R"({"esito":"Status","stato":"Connesso","stato":"Connesso","bytes_tx":1,"bytes_rx":2})",
     fails("duplicate field `stato`")},
    {"message_twice", R"({"esito":"Errore","messaggio":"a","messaggio":"a"})",
     fails("duplicate field `messaggio`")},
    {"first_bad_member_ends_reading",
     R"({"esito":"Status","bytes_tx":-1,"stato":"Boh","bytes_tx":1})",
     fails("invalid value: integer `-1`, expected u64")},
    {"unknown_state", R"({"esito":"Status","stato":"Sconosciuto","bytes_tx":1,"bytes_rx":2})",
     fails("unknown variant `Sconosciuto`, expected one of `NonArruolato`, `Disconnesso`, "
           "`Connessione`, `Connesso`")},
    {"state_is_case_sensitive",
     R"({"esito":"Status","stato":"connesso","bytes_tx":1,"bytes_rx":2})",
     fails("unknown variant `connesso`, expected one of `NonArruolato`, `Disconnesso`, "
           "`Connessione`, `Connesso`")},
    {"state_object_without_member", R"({"esito":"Status","stato":{},"bytes_tx":1,"bytes_rx":2})",
     fails("invalid value: map, expected map with a single key")},
    {"state_object_with_two_members",
     R"({"esito":"Status","stato":{"Connesso":null,"Disconnesso":null},"bytes_tx":1,"bytes_rx":2})",
     fails("invalid value: map, expected map with a single key")},
    {"state_object_member_not_unit",
     R"({"esito":"Status","stato":{"Connesso":"x"},"bytes_tx":1,"bytes_rx":2})",
     fails("invalid type: string \"x\", expected unit")},
    {"state_of_wrong_type", R"({"esito":"Status","stato":["Connesso"],"bytes_tx":1,"bytes_rx":2})",
     fails("invalid type: sequence, expected string or map")},
    {"address_of_wrong_type",
     R"({"esito":"Status","stato":"Connesso","address":{},"bytes_tx":1,"bytes_rx":2})",
     fails("invalid type: map, expected a string")},
    {"message_of_wrong_type", R"({"esito":"Errore","messaggio":null})",
     fails("invalid type: unit value, expected a string")},
    {"negative_integer", R"({"esito":"Status","stato":"Connesso","bytes_tx":-1,"bytes_rx":0})",
     fails("invalid value: integer `-1`, expected u64")},
    {"fraction", R"({"esito":"Status","stato":"Connesso","bytes_tx":1.0,"bytes_rx":0})",
     fails("invalid type: floating point `1.0`, expected u64")},
    {"exponent", R"({"esito":"Status","stato":"Connesso","bytes_tx":1,"bytes_rx":1e3})",
     fails("invalid type: floating point `1000.0`, expected u64")},
    {"above_u64",
     R"({"esito":"Status","stato":"Connesso","bytes_tx":1,"bytes_rx":18446744073709551616})",
     fails("invalid type: floating point `18446744073709552000.0`, expected u64")},
    {"negative_zero", R"({"esito":"Status","stato":"Connesso","bytes_tx":-0,"bytes_rx":0})",
     fails("invalid type: floating point `-0.0`, expected u64")},
    {"u64_as_string", R"({"esito":"Status","stato":"Connesso","bytes_tx":"1\"\n","bytes_rx":0})",
     fails("invalid type: string \"1\\\"\\n\", expected u64")},
    {"u64_as_boolean",
     R"({"esito":"Status","stato":"Connesso","handshake_secondi_fa":false,"bytes_tx":1,"bytes_rx":0})",
     fails("invalid type: boolean `false`, expected u64")},
    {"positional_ok_with_element", R"(["Ok",1])",
     fails("invalid length 1, expected 0 elements in sequence")},
    {"positional_errore_too_few", R"(["Errore"])",
     fails("invalid length 0, expected struct variant Response::Errore with 1 element")},
    {"positional_errore_too_many", R"(["Errore","m","n"])",
     fails("invalid length 2, expected 1 element in sequence")},
    {"positional_status_too_few", R"(["Status","Connesso",null,null,1])",
     fails("invalid length 4, expected struct Status with 5 elements")},
    {"positional_status_optional_not_left_out", R"(["Status","Connesso",1,2])",
     fails("invalid type: integer `1`, expected a string")},
    {"positional_status_too_many", R"(["Status","Connesso",null,null,1,2,3])",
     fails("invalid length 6, expected 5 elements in sequence")},
};

} // namespace krv::protocol::testing
