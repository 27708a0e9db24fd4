#pragma once

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace krv::app {

// True when any argument, the program's own name included, is exactly
// "--minimized".
inline bool started_minimised(std::span<char* const> arguments) {
    return std::ranges::any_of(arguments, [](const char* argument) {
        return argument != nullptr && std::string_view(argument) == "--minimized";
    });
}

// The arguments of a start over: those of this start, with "--minimized"
// exactly when the window was hidden at that moment.
inline std::vector<std::string> arguments_to_start_over(std::span<char* const> arguments,
                                                        bool window_shown) {
    std::vector<std::string> again;
    for (const char* argument : arguments) {
        if (argument != nullptr && std::string_view(argument) != "--minimized") {
            again.emplace_back(argument);
        }
    }
    if (!window_shown) {
        again.emplace_back("--minimized");
    }
    return again;
}

} // namespace krv::app
