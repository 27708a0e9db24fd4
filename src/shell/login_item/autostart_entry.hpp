#pragma once

// The XDG autostart entry (a desktop entry in the user's `autostart` folder)
// that starts a program once at login.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace krv::shell {

// `program` and `args` are quoted for the `Exec` key so that a desktop
// environment splits them back into exactly these arguments.
std::string autostart_entry_text(std::string_view name, const std::filesystem::path& program,
                                 std::span<const std::string> args);

} // namespace krv::shell
