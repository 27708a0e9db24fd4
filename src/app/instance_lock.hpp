#pragma once

// One running copy per user: an exclusive `flock` on an empty file in the
// user's temporary directory, held until the process ends.

#include "base/unique_fd.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace krv::app {

inline constexpr std::string_view lock_file_name = "kr-veltrio-agent.lock";

// `TMPDIR` when set and not empty; else the per-user runtime directory when
// it names a directory; else "/tmp".
std::string lock_directory(std::optional<std::string_view> tmpdir,
                           std::optional<std::string_view> runtime_dir);

// The directory, a "/" unless it is empty or ends with one, then the name.
std::string lock_file_path(std::string_view directory);

// Holds the lock for as long as it lives; the system releases it however the
// process ends.
class InstanceLock {
public:
    explicit InstanceLock(int fd) : fd_(fd) {}

private:
    base::UniqueFd fd_;
};

struct LockRefused {
    enum class Reason { CannotOpen, HeldByAnotherCopy };
    Reason reason;
    std::string message; // the line for standard error
};

// Opens (creating, never truncating) and locks the file without waiting.
std::expected<InstanceLock, LockRefused> take_instance_lock(const std::string& path);

} // namespace krv::app
