/*
 * Checks an activation token's length and bytes.
 */
#include "base/activation_token.hpp"

#include <algorithm>

namespace krv::base {

bool is_acceptable_activation_token(std::string_view token) {
    // A byte of 0x80 or more fails one bound, whether char is signed or not.
    return !token.empty() && token.size() <= max_activation_token_length &&
           std::ranges::all_of(token, [](char c) { return c >= 0x20 && c <= 0x7e; });
}

} // namespace krv::base
