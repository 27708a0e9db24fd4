#pragma once

// A fresh folder for one test, removed with everything in it when the test
// is done, folders the test left read-only included.

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace krv::test {

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "krv-test-XXXXXX").native();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot create a temporary folder: " + pattern);
        }
        path_ = pattern;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        namespace fs = std::filesystem;
        std::error_code ignored;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
        // Each folder is opened for writing before the walk goes into it.
        std::error_code walk;
        for (fs::recursive_directory_iterator entry(path_, walk), end; !walk && entry != end;
             entry.increment(walk)) {
            if (entry->is_directory(ignored) && !entry->is_symlink(ignored)) {
                fs::permissions(entry->path(), fs::perms::owner_all, fs::perm_options::add,
                                ignored);
            }
        }
        fs::remove_all(path_, ignored);
    }

    const std::filesystem::path& path() const { return path_; }
    // A path inside the folder, as text (socket paths and lists of them).
    std::string operator/(std::string_view name) const { return (path_ / name).native(); }

private:
    std::filesystem::path path_;
};

} // namespace krv::test
