#pragma once

#include <algorithm>
#include <span>
#include <string_view>

namespace krv::app {

// True when any argument, the program's own name included, is exactly
// "--minimized".
inline bool started_minimised(std::span<char* const> arguments) {
    return std::ranges::any_of(arguments, [](const char* argument) {
        return argument != nullptr && std::string_view(argument) == "--minimized";
    });
}

} // namespace krv::app
