#include "app/instance_lock.hpp"

#include "service/os_error.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace krv::app {
namespace {

// Who else can change what a folder holds.
enum class Folder {
    Unknown,      // missing or not a folder
    Private,      // only its owner, the user or root, writes it
    SharedSticky, // others write it, but only an entry's owner may remove it
    Unsafe,       // others may remove or replace any entry, or own the folder
};

Folder look_at(const std::string& path, uid_t uid) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return Folder::Unknown;
    }
    if (info.st_uid != uid && info.st_uid != 0) {
        return Folder::Unsafe;
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
        return Folder::Private;
    }
    return (info.st_mode & S_ISVTX) != 0 ? Folder::SharedSticky : Folder::Unsafe;
}

bool own_private_folder(const std::string& path, uid_t uid) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == uid &&
           (info.st_mode & 077) == 0;
}

LockFile in_folder(std::string folder, bool shared, uid_t uid) {
    if (!folder.ends_with('/')) {
        folder += '/';
    }
    if (!shared) {
        return {folder + std::string(lock_file_name), false};
    }
    // Another user can neither hold nor squat the plain name's file for us.
    return {folder + "kr-veltrio-agent-" + std::to_string(uid) + ".lock", true};
}

LockRefused cannot_open(const std::string& path, int error) {
    return {LockRefused::Reason::CannotOpen,
            "impossibile aprire lock file " + path + ": " + service::os_error(error)};
}

} // namespace

LockFile lock_file(std::optional<std::string_view> tmpdir,
                   std::optional<std::string_view> runtime_dir, uid_t uid) {
    // An empty or relative TMPDIR would make the path depend on where the
    // program was started, and copies started from two places would both run.
    const std::optional<std::string> temporary =
        tmpdir && tmpdir->starts_with('/') ? std::optional<std::string>(*tmpdir) : std::nullopt;
    const Folder temporary_kind = temporary ? look_at(*temporary, uid) : Folder::Unknown;
    if (temporary && (temporary_kind == Folder::Private || temporary_kind == Folder::Unknown)) {
        return in_folder(*temporary, false, uid);
    }
    if (runtime_dir && !runtime_dir->empty() &&
        own_private_folder(std::string(*runtime_dir), uid)) {
        return in_folder(std::string(*runtime_dir), false, uid);
    }
    // A folder whose entries anyone may remove cannot keep a lock file in
    // place: another copy could start beside the one that holds it.
    if (temporary && temporary_kind == Folder::SharedSticky) {
        return in_folder(*temporary, true, uid);
    }
    return in_folder("/tmp", look_at("/tmp", uid) != Folder::Private, uid);
}

std::expected<InstanceLock, LockRefused> take_instance_lock(const LockFile& file, uid_t uid) {
    // In a shared folder the file is the user's alone: anyone who can open it
    // could take the lock first and keep every copy from starting.
    const mode_t mode = file.shared_folder ? 0600 : 0666;
    const int fd = ::open(file.path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        return std::unexpected(cannot_open(file.path, errno));
    }
    InstanceLock lock(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return std::unexpected(cannot_open(file.path, errno));
    }
    if (!S_ISREG(info.st_mode) || info.st_uid != uid) {
        return std::unexpected(cannot_open(file.path, EPERM));
    }
    if (file.shared_folder && (info.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0) {
        return std::unexpected(cannot_open(file.path, errno));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        return std::unexpected(LockRefused{LockRefused::Reason::HeldByAnotherCopy,
                                           "KR Veltrio e' gia' in esecuzione"});
    }
    return lock;
}

} // namespace krv::app
