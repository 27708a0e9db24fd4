/*
 * Finds the user's home and configuration folders, preferring environment variables but accepting
 * only values that begin with a slash. config_home falls back to home_folder plus .config, and
 * home_folder falls back to the password database entry for the real user id.
 */
#include "shell/login_item/user_folders.hpp"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace krv::shell {
namespace {

bool absolute(const char* path) {
    return path != nullptr && path[0] == '/';
}

} // namespace

std::expected<std::filesystem::path, std::string> home_folder() {
    if (const char* home = std::getenv("HOME"); absolute(home)) {
        return home;
    }
    // If the entry does not fit in 16384 bytes, getpwuid_r fails, and that is reported as no home
    // folder.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || !absolute(found->pw_dir)) {
        return std::unexpected("cannot find the home folder of user " + std::to_string(getuid()));
    }
    return found->pw_dir;
}

std::expected<std::filesystem::path, std::string> config_home() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); absolute(config)) {
        return config;
    }
    auto home = home_folder();
    if (!home) {
        return home;
    }
    return *home / ".config";
}

} // namespace krv::shell
