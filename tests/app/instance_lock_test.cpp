#include "app/command_line.hpp"
#include "app/instance_lock.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vector>

namespace krv::app {
namespace {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "krv-lock-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

TEST(LockDirectory, PrefersTmpdirThenARuntimeDirectoryThenTmp) {
    TempDir runtime;
    std::string runtime_dir = runtime.path().string();
    std::string a_file = (runtime.path() / "file").string();
    std::ofstream(a_file) << "x";
    struct Case {
        std::optional<std::string_view> tmpdir, runtime_dir;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"/var/tmp/u", runtime_dir, "/var/tmp/u"},
        {"/does/not/exist", std::nullopt, "/does/not/exist"},
        {"", runtime_dir, runtime_dir},
        {std::nullopt, runtime_dir, runtime_dir},
        {std::nullopt, "/does/not/exist", "/tmp"},
        {std::nullopt, a_file, "/tmp"},
        {std::nullopt, "", "/tmp"},
        {std::nullopt, std::nullopt, "/tmp"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lock_directory(c.tmpdir, c.runtime_dir), c.expected)
            << c.tmpdir.value_or("(unset)") << " " << c.runtime_dir.value_or("(unset)");
    }
}

TEST(LockFilePath, JoinsWithOneSlash) {
    EXPECT_EQ(lock_file_path("/tmp"), "/tmp/kr-veltrio-agent.lock");
    EXPECT_EQ(lock_file_path("/tmp/"), "/tmp/kr-veltrio-agent.lock");
    EXPECT_EQ(lock_file_path("/run/user/1000"), "/run/user/1000/kr-veltrio-agent.lock");
}

TEST(InstanceLock, OneHolderAtATimeAndTheFileStaysEmpty) {
    TempDir dir;
    const std::string path = lock_file_path(dir.path().string());
    {
        auto first = take_instance_lock(path);
        ASSERT_TRUE(first.has_value()) << first.error().message;
        auto second = take_instance_lock(path);
        ASSERT_FALSE(second.has_value());
        EXPECT_EQ(second.error().reason, LockRefused::Reason::HeldByAnotherCopy);
        EXPECT_EQ(second.error().message, "KR Veltrio e' gia' in esecuzione");
    }
    EXPECT_TRUE(take_instance_lock(path).has_value()) << "released with its holder";
    EXPECT_EQ(fs::file_size(path), 0u);
}

TEST(InstanceLock, CreatesWithUmaskAppliedAndNeverTruncates) {
    TempDir dir;
    const std::string path = lock_file_path(dir.path().string());
    const mode_t previous = ::umask(022);
    ASSERT_TRUE(take_instance_lock(path).has_value());
    ::umask(previous);
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0644));

    std::ofstream(path) << "left by someone else";
    ASSERT_TRUE(take_instance_lock(path).has_value());
    EXPECT_EQ(fs::file_size(path), 20u);
}

TEST(InstanceLock, MissingDirectoryIsReportedWithThePathAndTheSystemText) {
    TempDir dir;
    const std::string path = lock_file_path((dir.path() / "missing").string());
    auto lock = take_instance_lock(path);
    ASSERT_FALSE(lock.has_value());
    EXPECT_EQ(lock.error().reason, LockRefused::Reason::CannotOpen);
    EXPECT_EQ(lock.error().message,
              "impossibile aprire lock file " + path + ": No such file or directory (os error 2)");
}

TEST(CommandLine, OnlyTheExactOptionCounts) {
    struct Case {
        std::vector<const char*> arguments;
        bool minimised;
    };
    const std::vector<Case> cases = {
        {{"kr-veltrio-agent"}, false},
        {{"kr-veltrio-agent", "--minimized"}, true},
        {{"kr-veltrio-agent", "x", "--minimized", "y"}, true},
        {{"--minimized"}, true},
        {{"kr-veltrio-agent", "--minimized=1"}, false},
        {{"kr-veltrio-agent", "-minimized"}, false},
        {{"kr-veltrio-agent", "--MINIMIZED"}, false},
        {{"kr-veltrio-agent", "--minimised"}, false},
        {{"kr-veltrio-agent", "--minimized "}, false},
        {{"kr-veltrio-agent", "\xff--minimized"}, false},
    };
    for (const auto& c : cases) {
        std::vector<char*> argv;
        for (const char* argument : c.arguments) {
            argv.push_back(const_cast<char*>(argument));
        }
        EXPECT_EQ(started_minimised(argv), c.minimised) << argv.back();
    }
}

} // namespace
} // namespace krv::app
