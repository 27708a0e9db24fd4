#include "app/instance_lock.hpp"

#include "base/os_error.hpp"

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
            "impossibile aprire lock file " + path + ": " + base::os_error(error)};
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

namespace {

// In a folder others can write, the file is the user's alone: anyone who can
// open it could take the lock first and keep every copy from starting. It is
// created here, or used when it is already the user's own file as created
// here. Its mode is never changed: what stands at the name may be a hard link
// to another file of the user's, put there by someone who can write that file.
std::expected<base::UniqueFd, int> open_in_shared_folder(const std::string& path, uid_t uid) {
    constexpr int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC;
    base::UniqueFd fd(::open(path.c_str(), flags | O_CREAT | O_EXCL, 0600));
    if (fd.get() >= 0) {
        return fd;
    }
    if (errno != EEXIST) {
        return std::unexpected(errno);
    }
    fd = base::UniqueFd(::open(path.c_str(), flags));
    if (fd.get() < 0) {
        return std::unexpected(errno);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return std::unexpected(errno);
    }
    if (!S_ISREG(info.st_mode) || info.st_uid != uid || info.st_nlink != 1 ||
        (info.st_mode & 07777) != 0600) {
        return std::unexpected(EPERM);
    }
    return fd;
}

std::expected<base::UniqueFd, int> open_in_own_folder(const std::string& path, uid_t uid) {
    base::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.get() < 0) {
        return std::unexpected(errno);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return std::unexpected(errno);
    }
    if (!S_ISREG(info.st_mode) || info.st_uid != uid) {
        return std::unexpected(EPERM);
    }
    return fd;
}

} // namespace

std::expected<InstanceLock, LockRefused> take_instance_lock(const LockFile& file, uid_t uid) {
    auto fd = file.shared_folder ? open_in_shared_folder(file.path, uid)
                                 : open_in_own_folder(file.path, uid);
    if (!fd) {
        return std::unexpected(cannot_open(file.path, fd.error()));
    }
    if (::flock(fd->get(), LOCK_EX | LOCK_NB) != 0) {
        return std::unexpected(LockRefused{LockRefused::Reason::HeldByAnotherCopy,
                                           "KR Veltrio e' gia' in esecuzione"});
    }
    return InstanceLock(std::move(*fd));
}

} // namespace krv::app
