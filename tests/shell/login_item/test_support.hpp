#pragma once

// Temporary home and configuration folders, a program file to register, and
// readers of what the registration wrote.

#include "temp_dir.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace krv::shell::test {

// A temporary folder holding `home` (HOME) and `config` (XDG_CONFIG_HOME),
// neither created; the environment is restored and the folder removed after.
class TemporaryHome {
public:
    TemporaryHome();
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;
    ~TemporaryHome();

    const std::filesystem::path& root() const { return folder_.path(); }
    std::filesystem::path home() const { return root() / "home"; }
    std::filesystem::path config() const { return root() / "config"; }
    std::filesystem::path entry() const { return config() / "autostart" / "KR Veltrio.desktop"; }

private:
    ::krv::test::TempDir folder_;
    std::optional<std::string> saved_home_;
    std::optional<std::string> saved_config_;
};

// Creates `path` (and its folders) as a small executable script.
void make_program(const std::filesystem::path& path);

std::string read_file(const std::filesystem::path& path);

// The command line that a desktop environment runs for the entry: the `Exec`
// value read by GLib's key-file parser, field codes expanded, split by GLib's
// shell-quoting rules. Fails the test (and gives nothing) when any step does.
std::vector<std::string> entry_command(const std::filesystem::path& entry);

struct Outcome {
    int status = -1;    // exit status, or -1 when the program did not exit normally
    std::string output; // standard output and error together
};
Outcome run(const std::vector<std::string>& argv);

} // namespace krv::shell::test
