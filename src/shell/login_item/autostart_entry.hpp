#pragma once

// The XDG autostart entry (a desktop entry in the user's `autostart` folder)
// that starts a program once at login.

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace krv::shell {

// The switches with which desktops turn an entry off in the entry itself.
struct AutostartSwitches {
    bool hidden = false;         // Hidden=true
    bool gnome_disabled = false; // X-GNOME-Autostart-enabled=false
};

// `program` and `args` are quoted for the `Exec` key so that a desktop
// environment splits them back into exactly these arguments. `TryExec` names
// the program too, so that desktops skip the entry once it is uninstalled;
// `icon` (a theme icon name, none when empty) is what their autostart
// settings show beside the name.
std::string autostart_entry_text(std::string_view name, std::string_view icon,
                                 const std::filesystem::path& program,
                                 std::span<const std::string> args,
                                 AutostartSwitches switched_off = {});

// The switches that turn off the entry `text` (a desktop entry file), or why
// the text cannot be read as one: then nobody can tell whether it is off.
std::expected<AutostartSwitches, std::string> autostart_switches(std::string_view text);

} // namespace krv::shell
