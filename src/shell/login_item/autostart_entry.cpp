#include "shell/login_item/autostart_entry.hpp"

#include "base/gobject_ptr.hpp"

#include <optional>

namespace krv::shell {
namespace {

// Characters that make an argument of `Exec` need double quotes.
constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
// Characters that need a backslash inside the double quotes.
constexpr std::string_view escaped_in_quotes = "\"`$\\";

// One argument as the command line of `Exec` writes it: quoted when it holds
// a reserved character (or is empty), with `%` doubled so that it is not
// taken for a field code.
std::string exec_argument(std::string_view argument) {
    const bool quoted = argument.empty() || argument.find_first_of(reserved) != argument.npos;
    std::string out = quoted ? "\"" : "";
    for (const char c : argument) {
        if (quoted && escaped_in_quotes.find(c) != escaped_in_quotes.npos) {
            out += '\\';
        }
        out += c == '%' ? "%%" : std::string(1, c);
    }
    return quoted ? out + "\"" : out;
}

// A value as a string key of a desktop entry holds it: backslashes and
// control characters escaped, a leading space kept.
std::string string_value(std::string_view value) {
    std::string out;
    for (const char c : value) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out.starts_with(' ') ? "\\s" + out.substr(1) : out;
}

} // namespace

std::string autostart_entry_text(std::string_view name, std::string_view icon,
                                 const std::filesystem::path& program,
                                 std::span<const std::string> args,
                                 AutostartSwitches switched_off) {
    std::string command = exec_argument(program.native());
    for (const std::string& arg : args) {
        command += ' ' + exec_argument(arg);
    }
    // No restart key: the program is started once per login and stays ended
    // when it ends.
    std::string text = "[Desktop Entry]\nType=Application\n";
    text += "Name=" + string_value(name) + "\n";
    if (!icon.empty()) {
        text += "Icon=" + string_value(icon) + "\n";
    }
    text += "TryExec=" + string_value(program.native()) + "\n";
    text += "Exec=" + string_value(command) + "\n";
    if (switched_off.hidden) {
        text += "Hidden=true\n";
    }
    text += switched_off.gnome_disabled ? "X-GNOME-Autostart-enabled=false\n"
                                        : "X-GNOME-Autostart-enabled=true\n";
    return text;
}

std::expected<AutostartSwitches, std::string> autostart_switches(std::string_view text) {
    const CPtr<GKeyFile, g_key_file_free> keys(g_key_file_new());
    GError* raw_error = nullptr;
    if (!g_key_file_load_from_data(keys.get(), text.data(), text.size(), G_KEY_FILE_NONE,
                                   &raw_error)) {
        const ErrorPtr error(raw_error);
        return std::unexpected(std::string(error->message));
    }
    // A key that is missing or not a boolean reads as false: neither turns
    // the entry off.
    const auto boolean = [&](const char* key) {
        GError* error = nullptr;
        const bool value = g_key_file_get_boolean(keys.get(), "Desktop Entry", key, &error);
        const ErrorPtr failed(error);
        return failed ? std::nullopt : std::optional<bool>(value);
    };
    return AutostartSwitches{.hidden = boolean("Hidden") == true,
                             .gnome_disabled = boolean("X-GNOME-Autostart-enabled") == false};
}

} // namespace krv::shell
