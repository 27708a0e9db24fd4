#include "shell/login_item/login_item.hpp"

#include "base/os_error.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "shell/login_item/replace_file.hpp"
#include "shell/login_item/user_folders.hpp"

#include <cerrno>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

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

// The user's switch for a login item lives in the system's settings, not in
// the job file, and survives the rewrite.
std::expected<std::string, std::string> registration_text(const LoginItem& item, const fs::path&) {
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

// An entry is a few lines; one far longer is not read whole into memory, and
// it is left as it is.
constexpr std::size_t longest_entry = 64 * 1024;

std::expected<std::string, std::string> read_entry(const fs::path& file) {
    const auto failed = [&](const char* what) {
        const int error = errno;
        return std::unexpected(std::string(what) + " " + file.native() + ": " +
                               base::os_error(error));
    };
    const base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        return failed("cannot read");
    }
    std::string text(longest_entry + 1, '\0');
    std::size_t length = 0;
    while (length < text.size()) {
        const ssize_t got = ::read(fd.get(), text.data() + length, text.size() - length);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return failed("cannot read");
        }
        if (got == 0) {
            break;
        }
        length += static_cast<std::size_t>(got);
    }
    if (length > longest_entry) {
        return std::unexpected("longer than " + std::to_string(longest_entry) +
                               " bytes, left as it is: " + file.native());
    }
    text.resize(length);
    return text;
}

// How the user's entry at `file` is switched off. A symbolic link there is
// replaced by the new file and never followed, so it tells nothing; any other
// thing that is not the user's own regular file is left as it is.
std::expected<AutostartSwitches, std::string> current_switches(const fs::path& file) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0) {
        if (errno == ENOENT) {
            return AutostartSwitches{};
        }
        return std::unexpected("cannot look at " + file.native() + ": " + base::os_error(errno));
    }
    if (S_ISLNK(info.st_mode)) {
        return AutostartSwitches{};
    }
    if (!S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
        return std::unexpected("not a file of the user's own: " + file.native());
    }
    const auto text = read_entry(file);
    if (!text) {
        return std::unexpected(text.error());
    }
    // Rewriting an entry that cannot be read could lose the user's switch.
    auto switches = autostart_switches(*text);
    if (!switches) {
        return std::unexpected("not a desktop entry, left as it is: " + file.native() + ": " +
                               switches.error());
    }
    return switches;
}

// The entry, switched off when the user had switched the current one off:
// desktops write that switch into the entry itself, and the rewrite at every
// start must not undo it.
std::expected<std::string, std::string> registration_text(const LoginItem& item,
                                                          const fs::path& file) {
    const auto switched_off = current_switches(file);
    if (!switched_off) {
        return std::unexpected(switched_off.error());
    }
    return autostart_entry_text(item.name(), item.icon(), item.program(), item.args(),
                                *switched_off);
}
#endif

// Only a folder that the user owns and no one else can write: anyone else who
// could write there could swap the entry for one of their own between this
// program's look at it and its rename.
std::expected<void, std::string> check_folder(const fs::path& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        return std::unexpected("cannot look at " + folder.native() + ": " + base::os_error(errno));
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
        (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return std::unexpected("not a folder of the user's own: " + folder.native());
    }
    return {};
}

} // namespace

std::expected<LoginItem, std::string>
LoginItem::prepare(std::string name, std::vector<std::string> args, std::string icon) {
    const auto link = executable_link();
    if (!link) {
        return std::unexpected(link.error());
    }
    std::error_code error;
    fs::path program = fs::canonical(*link, error);
    if (error) {
        return std::unexpected("cannot resolve the path of the running executable: " +
                               base::os_error(error.value()));
    }
    return LoginItem(std::move(name), std::move(program), std::move(args), std::move(icon));
}

LoginItem::LoginItem(std::string name, fs::path program, std::vector<std::string> args,
                     std::string icon)
    : name_(std::move(name)), program_(std::move(program)), args_(std::move(args)),
      icon_(std::move(icon)) {}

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
                               base::os_error(errno));
    }
    if (auto folder = check_folder(file->parent_path()); !folder) {
        return folder;
    }
    const auto text = registration_text(*this, *file);
    if (!text) {
        return std::unexpected(text.error());
    }
    return replace_file(*file, *text);
}

std::expected<void, std::string> LoginItem::disable() const {
    const auto file = registration_file();
    if (!file) {
        return std::unexpected(file.error());
    }
    std::error_code error;
    if (!fs::remove(*file, error) && error) {
        return std::unexpected("cannot remove " + file->native() + ": " +
                               base::os_error(error.value()));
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
        return std::unexpected("cannot look at " + file->native() + ": " +
                               base::os_error(error.value()));
    }
    return present;
}

} // namespace krv::shell
