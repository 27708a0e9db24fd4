// Feeds arbitrary bytes to the reply reader: it must give a response or a
// reason, never crash, leak or hang.

#include "protocol/decode_reply.hpp"
#include "protocol/encode.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view line(reinterpret_cast<const char*>(data), size);
    auto reply = krv::protocol::decode_reply(line);
    if (reply) {
        if (const auto* status = std::get_if<krv::protocol::Status>(&*reply)) {
            // What a status becomes for the page must itself read back.
            auto text = krv::protocol::encode_status(*status);
            if (text.empty() || text.front() != '{') {
                __builtin_trap();
            }
        }
    }
    return 0;
}
