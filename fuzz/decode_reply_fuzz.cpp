// Feeds arbitrary bytes to the reply reader: it must give a response or a
// reason, never crash, leak or hang. A response it gives, written out again
// as a reply line (a status through the record writer the page's replies
// use, a message through the JSON string writer), must read back as the same
// response.

#include "protocol/decode_reply.hpp"
#include "protocol/encode.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace {

std::string reply_line(const krv::protocol::Response& response) {
    return std::visit(
        [](const auto& r) -> std::string {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, krv::protocol::Ok>) {
                return R"({"esito":"Ok"})";
            } else if constexpr (std::is_same_v<R, krv::protocol::Errore>) {
                std::string line = R"({"esito":"Errore","messaggio":)";
                krv::protocol::append_json_string(line, r.messaggio);
                return line + "}";
            } else {
                // The record's members go beside the tag, after its opening brace.
                const std::string record = krv::protocol::encode_status(r);
                if (record.empty() || record.front() != '{') {
                    __builtin_trap();
                }
                return R"({"esito":"Status",)" + record.substr(1);
            }
        },
        response);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const auto reply = krv::protocol::decode_reply(line);
    if (reply) {
        const auto again = krv::protocol::decode_reply(reply_line(*reply) + "\n");
        if (!again || *again != *reply) {
            __builtin_trap();
        }
    }
    return 0;
}
