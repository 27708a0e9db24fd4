#include "shell/login_item/login_item.hpp"

#include "base/utf8.hpp"
#include "shell/login_item/replace_file.hpp"
#include "shell/login_item/user_folders.hpp"

#include <glib.h>
#include <system_error>

#ifdef __APPLE__
#include "shell/login_item/launchd_job.hpp"

#include <cstdint>
#include <cstring>
#include <mach-o/dyld.h>
#else
#include "shell/login_item/autostart_entry.hpp"
#endif

namespace krv::shell {
namespace {

namespace fs = std::filesystem;

#ifdef __APPLE__
std::expected<fs::path, std::string> executable_link() {
    std::uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::string path(size, '\0');
    if (_NSGetExecutablePath(path.data(), &size) != 0) {
        return std::unexpected(std::string("cannot find the path of the running executable"));
    }
    path.resize(std::strlen(path.c_str()));
    return path;
}

std::expected<fs::path, std::string> registration_folder() {
    auto home = home_folder();
    if (!home) {
        return home;
    }
    return *home / "Library" / "LaunchAgents";
}

constexpr const char* registration_extension = ".plist";

std::string registration_text(const LoginItem& item) {
    return launchd_job_text(item.name(), item.program(), item.args());
}
#else
std::expected<fs::path, std::string> executable_link() {
    return "/proc/self/exe";
}

std::expected<fs::path, std::string> registration_folder() {
    auto config = config_home();
    if (!config) {
        return config;
    }
    return *config / "autostart";
}

constexpr const char* registration_extension = ".desktop";

std::string registration_text(const LoginItem& item) {
    return autostart_entry_text(item.name(), item.program(), item.args());
}
#endif

} // namespace

std::expected<LoginItem, std::string> LoginItem::prepare(std::string name,
                                                         std::vector<std::string> args) {
    const auto link = executable_link();
    if (!link) {
        return std::unexpected(link.error());
    }
    std::error_code error;
    fs::path program = fs::canonical(*link, error);
    if (error) {
        return std::unexpected("cannot resolve the path of the running executable: " +
                               error.message());
    }
    return LoginItem(std::move(name), std::move(program), std::move(args));
}

LoginItem::LoginItem(std::string name, fs::path program, std::vector<std::string> args)
    : name_(std::move(name)), program_(std::move(program)), args_(std::move(args)) {}

std::expected<fs::path, std::string> LoginItem::registration_file() const {
    // The name becomes a file name: it must not lead out of the folder.
    if (name_.empty() || name_ == "." || name_ == ".." ||
        name_.find_first_of(std::string_view("/\0", 2)) != std::string::npos ||
        !base::is_utf8(name_)) {
        return std::unexpected("unusable login item name: " + name_);
    }
    auto folder = registration_folder();
    if (!folder) {
        return folder;
    }
    return *folder / (name_ + registration_extension);
}

std::expected<void, std::string> LoginItem::enable() const {
    if (!program_.is_absolute()) {
        return std::unexpected("program path is not absolute: " + program_.native());
    }
    std::error_code error;
    if (!fs::exists(program_, error)) {
        return std::unexpected("program not found: " + program_.native());
    }
    // Both formats are UTF-8 text; a path that is not would make the whole
    // registration unreadable.
    if (!base::is_utf8_c_string(program_.native())) {
        return std::unexpected("program path is not UTF-8: " + program_.native());
    }
    const auto file = registration_file();
    if (!file) {
        return std::unexpected(file.error());
    }
    // Missing folders are made private, as the XDG base directory rules ask.
    if (g_mkdir_with_parents(file->parent_path().c_str(), 0700) != 0) {
        return std::unexpected("cannot create " + file->parent_path().native() + ": " +
                               std::generic_category().message(errno));
    }
    return replace_file(*file, registration_text(*this));
}

std::expected<void, std::string> LoginItem::disable() const {
    const auto file = registration_file();
    if (!file) {
        return std::unexpected(file.error());
    }
    std::error_code error;
    if (!fs::remove(*file, error) && error) {
        return std::unexpected("cannot remove " + file->native() + ": " + error.message());
    }
    return {};
}

std::expected<bool, std::string> LoginItem::is_enabled() const {
    const auto file = registration_file();
    if (!file) {
        return std::unexpected(file.error());
    }
    std::error_code error;
    const bool present = fs::exists(*file, error);
    if (error) {
        return std::unexpected("cannot look at " + file->native() + ": " + error.message());
    }
    return present;
}

} // namespace krv::shell
