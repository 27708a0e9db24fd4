#include "app/instance_lock.hpp"

#include "service/os_error.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace krv::app {

std::string lock_directory(std::optional<std::string_view> tmpdir,
                           std::optional<std::string_view> runtime_dir) {
    // An empty TMPDIR would make the path relative to wherever the program
    // was started, and two copies started from different places would both run.
    if (tmpdir && !tmpdir->empty()) {
        return std::string(*tmpdir);
    }
    struct stat info {};
    if (runtime_dir && !runtime_dir->empty() &&
        ::stat(std::string(*runtime_dir).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        return std::string(*runtime_dir);
    }
    return "/tmp";
}

std::string lock_file_path(std::string_view directory) {
    std::string path(directory);
    if (!path.empty() && !path.ends_with('/')) {
        path += '/';
    }
    path += lock_file_name;
    return path;
}

std::expected<InstanceLock, LockRefused> take_instance_lock(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        return std::unexpected(
            LockRefused{LockRefused::Reason::CannotOpen,
                        "impossibile aprire lock file " + path + ": " + service::os_error(errno)});
    }
    InstanceLock lock(fd);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        return std::unexpected(LockRefused{LockRefused::Reason::HeldByAnotherCopy,
                                           "KR Veltrio e' gia' in esecuzione"});
    }
    return lock;
}

} // namespace krv::app
