#pragma once

// The per-user launchd job (a property list in ~/Library/LaunchAgents) that
// starts a program once at login.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace krv::shell {

// Keys `Label`, `ProgramArguments` (program, then args) and `RunAtLoad`,
// nothing that keeps the program alive.
std::string launchd_job_text(std::string_view label, const std::filesystem::path& program,
                             std::span<const std::string> args);

} // namespace krv::shell
