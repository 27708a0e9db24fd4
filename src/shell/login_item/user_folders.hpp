#pragma once

// The user's own folders, as the environment names them.

#include <expected>
#include <filesystem>
#include <string>

namespace krv::shell {

// `HOME` when it is an absolute path, otherwise the user's entry in the
// password database.
std::expected<std::filesystem::path, std::string> home_folder();

// `XDG_CONFIG_HOME` when it is an absolute path (a relative or empty value is
// ignored, as the XDG base directory rules ask), otherwise ~/.config.
std::expected<std::filesystem::path, std::string> config_home();

} // namespace krv::shell
