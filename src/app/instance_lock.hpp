#pragma once

// One running copy per user: an exclusive `flock` on an empty file in the
// user's temporary directory, held until the process ends.

#include "base/unique_fd.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>

namespace krv::app {

inline constexpr std::string_view lock_file_name = "kr-veltrio-agent.lock";

struct LockFile {
    std::string path;
    // The folder is one that other users can write: the file carries the
    // user's id in its name and is readable by the user alone.
    bool shared_folder = false;
};

// `TMPDIR` when it is an absolute path to a folder only its owner (the user
// or root) can write, or one that cannot be looked at (opening then reports
// why); else the per-user runtime directory when it is the user's own 0700
// folder; else `TMPDIR` when it is a sticky folder that others can write;
// else "/tmp". In a folder others can write the name is
// "kr-veltrio-agent-<uid>.lock".
LockFile lock_file(std::optional<std::string_view> tmpdir,
                   std::optional<std::string_view> runtime_dir, uid_t uid);

// Holds the lock for as long as it lives; the system releases it however the
// process ends.
class InstanceLock {
public:
    explicit InstanceLock(base::UniqueFd fd) : fd_(std::move(fd)) {}

private:
    base::UniqueFd fd_;
};

struct LockRefused {
    enum class Reason { CannotOpen, HeldByAnotherCopy };
    Reason reason;
    std::string message; // the line for standard error
};

// Opens (creating, never truncating, never through a symbolic link) and locks
// the file without waiting. The file must be a regular file of `uid`; in a
// folder others can write, also one with a single link and mode 0600.
std::expected<InstanceLock, LockRefused> take_instance_lock(const LockFile& file, uid_t uid);

} // namespace krv::app
