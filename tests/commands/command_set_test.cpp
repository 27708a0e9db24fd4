/*
 * Tests the command dispatcher from make_dispatcher against a ScriptedService, a callable exchange
 * that records requests and returns one scripted reply. Every test goes through invoke, which
 * builds a dispatcher over that exchange and collects each outcome reported through the
 * invocation's callback. The parameterised table checks, for each command and reply, that exactly
 * one request of the expected kind is sent and exactly one outcome comes back. That outcome is
 * either fulfilled with JSON text or rejected with a JSON string. Separate tests cover enrolla
 * argument checks that refuse before any exchange, exact matching of command names, and that a
 * failed call does not affect the next one.
 */
#include "commands/command_set.hpp"
#include "protocol/encode.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace krv::commands {
namespace {

using protocol::Errore;
using protocol::Ok;
using protocol::Request;
using protocol::Response;
using protocol::ServiceState;
using protocol::Status;

using Reply = std::expected<Response, std::string>;

// Plays the service: records every request and answers with one scripted reply.
struct ScriptedService {
    // The reply handed back for every request. Tests may reassign it between invocations, as
    // CommandSetState does.
    Reply reply;
    // Every request in arrival order. The tests assert its size to prove that one exchange
    // happened, or none.
    std::vector<Request> requests;

    // The returned lambda captures this, so the service must outlive the dispatcher built over it.
    // invoke keeps both within a single call.
    Exchange exchange() {
        return [this](const Request& request) {
            requests.push_back(request);
            return reply;
        };
    }
};

// What one invocation produced. handled is the dispatcher's return value, and outcomes holds
// everything passed to the callback, so a second report shows up as size 2.
struct Invoked {
    bool handled = false;
    std::vector<page_call::Outcome> outcomes;
};

// Builds a fresh dispatcher on each call, so no dispatcher state survives between invocations.
// Only the service and its recorded requests are shared.
Invoked invoke(ScriptedService& service, std::string command,
               nlohmann::json args = nlohmann::json::object()) {
    Invoked invoked;
    page_call::Invocation invocation{
        std::move(command), std::move(args),
        [&invoked](page_call::Outcome outcome) { invoked.outcomes.push_back(std::move(outcome)); }};
    // A false return means the name was not taken as a command. The tests then expect no outcome
    // and no request.
    invoked.handled = make_dispatcher(service.exchange())(invocation);
    return invoked;
}

// The argument is already-encoded JSON. A string result must therefore carry its own quotes, as in
// rejected(R"("...")").
page_call::Outcome fulfilled(std::string json) {
    return page_call::JsonText{std::move(json)};
}
// Puts the JSON text on the error side of the Outcome, which is how a rejection is represented.
page_call::Outcome rejected(std::string json) {
    return std::unexpected(page_call::JsonText{std::move(json)});
}

// One table row. name becomes the test name through the generator at the end of
// INSTANTIATE_TEST_SUITE_P, and sent and outcome must match exactly.
struct CommandCase {
    std::string name;
    std::string command;
    nlohmann::json args;
    Reply reply;
    Request sent;
    page_call::Outcome outcome;
};

// Lets gtest print a failing row as its command and arguments.
void PrintTo(const CommandCase& c, std::ostream* out) {
    *out << c.command << " " << c.args;
}

// A status with an address in the Connessione state. It shows that stato passes the address in any
// state, and it serves as an unexpected reply for the action commands.
const Status connessione_with_address{ServiceState::Connessione, "10.8.0.2", std::nullopt, 5, 6};
// A link failure text. Each command must reject with exactly this text, JSON-quoted and otherwise
// unchanged.
const std::string link_down = "servizio non raggiungibile: No such file or directory (os error 2)";

class CommandSet : public ::testing::TestWithParam<CommandCase> {};

// For each row: handled, one request equal to sent, one outcome equal to outcome. The ASSERTs on
// the sizes stop the test before front() is read on an empty vector.
TEST_P(CommandSet, SendsOneRequestAndGivesTheOutcome) {
    const CommandCase& c = GetParam();
    ScriptedService service{c.reply, {}};
    Invoked invoked = invoke(service, c.command, c.args);
    EXPECT_TRUE(invoked.handled);
    ASSERT_EQ(service.requests.size(), 1u);
    EXPECT_EQ(service.requests.front(), c.sent);
    ASSERT_EQ(invoked.outcomes.size(), 1u);
    EXPECT_EQ(invoked.outcomes.front(), c.outcome);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, CommandSet,
    ::testing::Values(
        CommandCase{
            "stato_status_without_optionals",
            "stato",
            {},
            Status{ServiceState::Disconnesso, std::nullopt, std::nullopt, 0, 0},
            protocol::GetStatus{},
            fulfilled(
                R"({"stato":"Disconnesso","address":null,"handshake_secondi_fa":null,"bytes_tx":0,"bytes_rx":0})")},
        CommandCase{
            "stato_passes_address_in_any_state",
            "stato",
            {},
            connessione_with_address,
            protocol::GetStatus{},
            fulfilled(
                R"({"stato":"Connessione","address":"10.8.0.2","handshake_secondi_fa":null,"bytes_tx":5,"bytes_rx":6})")},
        CommandCase{"stato_ok_is_unexpected",
                    "stato",
                    {},
                    Ok{},
                    protocol::GetStatus{},
                    rejected(R"("risposta inattesa")")},
        CommandCase{"stato_errore_message",
                    "stato",
                    {},
                    Errore{"servizio in avvio"},
                    protocol::GetStatus{},
                    rejected(R"("servizio in avvio")")},
        CommandCase{"stato_link_failure",
                    "stato",
                    {},
                    std::unexpected(link_down),
                    protocol::GetStatus{},
                    rejected('"' + link_down + '"')},
        CommandCase{"connetti_ok", "connetti", {}, Ok{}, protocol::Connect{}, fulfilled("null")},
        CommandCase{"connetti_ignores_arguments",
                    "connetti",
                    {{"url", 5}, {"x", "y"}},
                    Ok{},
                    protocol::Connect{},
                    fulfilled("null")},
        CommandCase{"connetti_empty_errore",
                    "connetti",
                    {},
                    Errore{""},
                    protocol::Connect{},
                    rejected(R"("")")},
        CommandCase{"connetti_errore_character_for_character",
                    "connetti",
                    {},
                    Errore{"rete \"KR\" non raggiungibile\n\u00e8 \\ \x01"},
                    protocol::Connect{},
                    rejected(R"("rete \"KR\" non raggiungibile\n)"
                             "\u00e8"
                             R"( \\ \u0001")")},
        CommandCase{"connetti_status_is_unexpected",
                    "connetti",
                    {},
                    connessione_with_address,
                    protocol::Connect{},
                    rejected(R"("risposta inattesa dal servizio")")},
        CommandCase{
            "disconnetti_ok", "disconnetti", {}, Ok{}, protocol::Disconnect{}, fulfilled("null")},
        CommandCase{"disconnetti_status_is_unexpected",
                    "disconnetti",
                    {},
                    Status{ServiceState::Disconnesso, std::nullopt, std::nullopt, 0, 0},
                    protocol::Disconnect{},
                    rejected(R"("risposta inattesa dal servizio")")},
        CommandCase{"disconnetti_link_failure",
                    "disconnetti",
                    {},
                    std::unexpected(link_down),
                    protocol::Disconnect{},
                    rejected('"' + link_down + '"')},
        // The page gets valid JSON even when a failure's text is not UTF-8.
        CommandCase{"stato_failure_text_not_utf8",
                    "stato",
                    {},
                    std::unexpected(std::string("non raggiungibile: \xff\xc3")),
                    protocol::GetStatus{},
                    rejected("\"non raggiungibile: \ufffd\ufffd\"")},
        CommandCase{"enrolla_sends_texts_as_received",
                    "enrolla",
                    {{"url", " https://kr.example.com "}, {"token", "\u00e8\"\n"}, {"extra", 1}},
                    Ok{},
                    protocol::Enroll{" https://kr.example.com ", "\u00e8\"\n"},
                    fulfilled("null")},
        CommandCase{"enrolla_empty_texts",
                    "enrolla",
                    {{"url", ""}, {"token", ""}},
                    Errore{"codice di attivazione mancante"},
                    protocol::Enroll{"", ""},
                    rejected(R"("codice di attivazione mancante")")},
        CommandCase{"enrolla_status_is_unexpected",
                    "enrolla",
                    {{"url", "u"}, {"token", "t"}},
                    connessione_with_address,
                    protocol::Enroll{"u", "t"},
                    rejected(R"("risposta inattesa dal servizio")")}),
    [](const auto& info) { return info.param.name; });

// Each malformed enrolla argument set must be rejected by the dispatcher itself, with no request
// reaching the service.
TEST(CommandSetArguments, BadEnrollArgumentsAreRefusedWithoutAnExchange) {
    struct ArgumentCase {
        nlohmann::json args;
        std::string_view key;
    };
    // Covers null, an empty object, an array, url of the wrong type or null, a key differing only
    // in case, and token missing, null or an object. url is checked first: when url is bad it is
    // the key reported, even if token is fine.
    const std::vector<ArgumentCase> cases = {
        {nullptr, "url"},
        {nlohmann::json::object(), "url"},
        {nlohmann::json::array({"u", "t"}), "url"},
        {{{"url", 5}, {"token", "t"}}, "url"},
        {{{"url", nullptr}, {"token", "t"}}, "url"},
        {{{"URL", "u"}, {"token", "t"}}, "url"},
        {{{"url", "u"}}, "token"},
        {{{"url", "u"}, {"token", nullptr}}, "token"},
        {{{"url", "u"}, {"token", {{"a", 1}}}}, "token"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        // The service would answer Ok, so any rejection seen here must come from the argument
        // check.
        ScriptedService service{Ok{}, {}};
        Invoked invoked = invoke(service, "enrolla", c.args);
        EXPECT_TRUE(invoked.handled);
        EXPECT_TRUE(service.requests.empty());
        ASSERT_EQ(invoked.outcomes.size(), 1u);
        // The expected text comes from page_call::invalid_argument with the offending key. It must
        // name the command in backticks, and it is compared as a JSON string produced by dump().
        std::string expected = page_call::invalid_argument(c.key, "enrolla");
        EXPECT_NE(expected.find("`enrolla`"), std::string::npos);
        EXPECT_EQ(invoked.outcomes.front(), rejected(nlohmann::json(expected).dump()));
    }
}

// Names differing from a command only by case, surrounding spaces, a trailing line feed or a
// trailing NUL are not commands. The empty name is not one either.
TEST(CommandSetNames, OnlyExactNamesAreCommands) {
    using namespace std::string_literals;
    for (std::string name :
         {"Stato"s, "stato "s, " stato"s, "STATO"s, "connetti\n"s, ""s, "status"s, "enrolla\0"s}) {
        SCOPED_TRACE(name);
        ScriptedService service{Ok{}, {}};
        Invoked invoked = invoke(service, name);
        EXPECT_FALSE(invoked.handled);
        // is_command must agree with the dispatcher's own refusal for the same name.
        EXPECT_FALSE(is_command(name));
        EXPECT_TRUE(invoked.outcomes.empty());
        EXPECT_TRUE(service.requests.empty());
    }
    // Pins the not-found text format: the name inside backticks.
    EXPECT_EQ(page_call::command_not_found("Stato"), "command `Stato` not found");
}

// The four names the dispatcher accepts.
TEST(CommandSetNames, TheFourCommandsAreKnown) {
    for (std::string_view name : {"stato", "enrolla", "connetti", "disconnetti"}) {
        EXPECT_TRUE(is_command(name)) << name;
    }
}

// The same service answers a failed connetti and then a successful one. The second outcome depends
// only on the current reply, and two recorded requests show that both calls reached the service.
TEST(CommandSetState, EachInvocationStartsFromNothing) {
    ScriptedService service{std::unexpected(link_down), {}};
    EXPECT_EQ(invoke(service, "connetti").outcomes.front(), rejected('"' + link_down + '"'));
    service.reply = Ok{};
    EXPECT_EQ(invoke(service, "connetti").outcomes.front(), fulfilled("null"));
    EXPECT_EQ(service.requests.size(), 2u);
}

} // namespace
} // namespace krv::commands
