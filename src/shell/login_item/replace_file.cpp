#include "shell/login_item/replace_file.hpp"

#include "base/os_error.hpp"
#include "base/unique_fd.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace krv::shell {
namespace {

std::string failure(std::string_view what, const std::filesystem::path& path, int error) {
    return std::string(what) + " " + path.native() + ": " + base::os_error(error);
}

// The temporary file: closed, and removed unless kept, when it goes.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::filesystem::path& beside)
        : path_((beside.parent_path() / ("." + beside.filename().native() + ".XXXXXX")).native()),
          fd_(mkostemp(path_.data(), O_CLOEXEC)), created_(fd_.get() >= 0) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        fd_.reset();
        if (created_ && !kept_) {
            ::unlink(path_.c_str());
        }
    }

    int fd() const { return fd_.get(); }
    const std::string& path() const { return path_; }
    // Gives the error of close, 0 on success.
    int close() { return ::close(fd_.release()) == 0 ? 0 : errno; }
    void keep() { kept_ = true; }

private:
    std::string path_;
    base::UniqueFd fd_;
    bool created_;
    bool kept_ = false;
};

} // namespace

std::expected<void, std::string> replace_file(const std::filesystem::path& target,
                                              std::string_view text) {
    TemporaryFile temporary(target);
    if (temporary.fd() < 0) {
        return std::unexpected(failure("cannot create a file beside", target, errno));
    }
    // The entry holds nothing private; readable by all like other such files.
    if (fchmod(temporary.fd(), 0644) != 0) {
        return std::unexpected(failure("cannot set the mode of", temporary.path(), errno));
    }
    while (!text.empty()) {
        const ssize_t written = ::write(temporary.fd(), text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0) {
            return std::unexpected(failure("cannot write", temporary.path(), errno));
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    // On disk before it takes the target's name, so a crash never leaves a
    // short file under that name.
    if (fsync(temporary.fd()) != 0) {
        return std::unexpected(failure("cannot write", temporary.path(), errno));
    }
    if (const int error = temporary.close(); error != 0) {
        return std::unexpected(failure("cannot write", temporary.path(), error));
    }
    if (std::rename(temporary.path().c_str(), target.c_str()) != 0) {
        return std::unexpected(failure("cannot replace", target, errno));
    }
    temporary.keep();
    return {};
}

} // namespace krv::shell
