// Feeds arbitrary text to the reader of the page's bridge messages: it must
// give a call or the malformed-call reason, never crash, leak or hang.

#include "page_call/bridge_call.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto call = krv::page_call::parse_bridge_call(text);
    if (!call && call.error() != "malformed script bridge call") {
        __builtin_trap();
    }
    return 0;
}
