#pragma once

// Starting a program when the user logs in. Registers, by name, a program and
// its arguments to be started once per login and not restarted when it ends:
// an XDG autostart entry, `$XDG_CONFIG_HOME/autostart/<name>.desktop`
// (default ~/.config), or on macOS a per-user launchd job,
// `~/Library/LaunchAgents/<name>.plist`.

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace krv::shell {

class LoginItem {
public:
    // The registration of the running executable, by its canonical path
    // (symbolic links resolved). Fails when that path cannot be found.
    static std::expected<LoginItem, std::string>
    prepare(std::string name, std::vector<std::string> args, std::string icon = {});

    // `icon` is the theme icon name that desktops show for the registration,
    // where the format has one; none when empty.
    LoginItem(std::string name, std::filesystem::path program, std::vector<std::string> args,
              std::string icon = {});

    // Writes the registration, replacing any earlier one. Fails, writing
    // nothing, when the program path is not absolute or does not exist.
    std::expected<void, std::string> enable() const;
    // Removes the registration; succeeds when there is none.
    std::expected<void, std::string> disable() const;
    std::expected<bool, std::string> is_enabled() const;

    const std::string& name() const { return name_; }
    const std::filesystem::path& program() const { return program_; }
    std::span<const std::string> args() const { return args_; }
    const std::string& icon() const { return icon_; }

private:
    std::expected<std::filesystem::path, std::string> registration_file() const;

    std::string name_;
    std::filesystem::path program_;
    std::vector<std::string> args_;
    std::string icon_;
};

} // namespace krv::shell
