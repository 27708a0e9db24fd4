/*
 * Tests how the agent picks and takes its single-instance lock, and how it reads its command line.
 * `lock_file` chooses the lock's path from TMPDIR and XDG_RUNTIME_DIR and flags whether that
 * folder is shared with other users. `take_instance_lock` then opens that path and holds the lock,
 * and the tests check every refusal by its reason and its exact message. The command-line tests
 * check when exactly "--minimized" counts, and the arguments a restart is given.
 */
#include "app/command_line.hpp"
#include "app/instance_lock.hpp"
#include "temp_dir.hpp"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace krv::app {
namespace {

namespace fs = std::filesystem;

using test::TempDir;

// A folder below `parent` with exactly `mode`.
std::string folder(const TempDir& parent, const char* name, mode_t mode) {
    // `create_directory` applies the umask, so the exact mode is set with chmod afterwards.
    const fs::path path = parent.path() / name;
    fs::create_directory(path);
    if (::chmod(path.c_str(), mode) != 0) {
        throw std::runtime_error("chmod failed: " + path.string());
    }
    return path.string();
}

const uid_t user = ::getuid();
// The name carrying the user id keeps users apart in a folder they share; the plain name is used
// only in a folder of the user's own.
const std::string own_name = "/kr-veltrio-agent-" + std::to_string(user) + ".lock";
const std::string plain = "/kr-veltrio-agent.lock";
// This machine's /tmp is a sticky folder everyone writes.
const std::string tmp_own = "/tmp" + own_name;

// TMPDIR and XDG_RUNTIME_DIR (unset: nullopt), and the lock file they give.
struct LockPlace {
    std::optional<std::string> tmpdir, runtime_dir;
    std::string expected;
    bool shared;
};

void expect_lock_file(const LockPlace& c) {
    // Turns each optional string into an optional view into `c`, which outlives the call.
    const auto view = [](const std::optional<std::string>& value) {
        return value ? std::optional<std::string_view>(*value) : std::nullopt;
    };
    const LockFile file = lock_file(view(c.tmpdir), view(c.runtime_dir), user);
    // Streams the inputs, so a failure names its case.
    EXPECT_EQ(file.path, c.expected)
        << c.tmpdir.value_or("(unset)") << " " << c.runtime_dir.value_or("(unset)");
    EXPECT_EQ(file.shared_folder, c.shared) << c.expected;
}

TEST(LockFile, TakesAFolderNobodyElseCanChangeAndAnOwnNameInAFolderOthersWrite) {
    TempDir dir;
    const std::string runtime = folder(dir, "runtime", 0700);
    const std::string runtime_open = folder(dir, "runtime-0755", 0755);
    const std::string mine = folder(dir, "mine", 0755);
    const std::string sticky = folder(dir, "sticky", 01777);
    const std::string open = folder(dir, "open", 0777);
    const std::string group = folder(dir, "group", 0770);
    const std::string a_file = dir / "file";
    std::ofstream(a_file) << "x";
    // Traced rules: a private TMPDIR wins over the runtime folder, and a trailing slash is
    // dropped. A TMPDIR that does not exist is still taken with the plain name, but a missing,
    // non-folder or 0755 runtime folder is not. An empty, "." or relative TMPDIR is skipped. A
    // sticky TMPDIR is used, with the own name and marked shared, only when no fit runtime folder
    // exists. An open (0777) or group (0770) folder is never used, so /tmp with the own name
    // remains.
    const LockPlace cases[] = {
        {mine, runtime, mine + plain, false},
        {mine + "/", runtime, mine + plain, false},
        {"/does/not/exist", std::nullopt, "/does/not/exist" + plain, false},
        {"", runtime, runtime + plain, false},
        {".", runtime, runtime + plain, false},
        {"relative/dir", std::nullopt, tmp_own, true},
        {std::nullopt, runtime, runtime + plain, false},
        {std::nullopt, runtime + "/", runtime + plain, false},
        {std::nullopt, "/does/not/exist", tmp_own, true},
        {std::nullopt, a_file, tmp_own, true},
        {std::nullopt, runtime_open, tmp_own, true},
        {std::nullopt, "", tmp_own, true},
        {std::nullopt, std::nullopt, tmp_own, true},
        {sticky, runtime, runtime + plain, false},
        {sticky, std::nullopt, sticky + own_name, true},
        {sticky, runtime_open, sticky + own_name, true},
        {open, std::nullopt, tmp_own, true},
        {open, runtime, runtime + plain, false},
        {group, std::nullopt, tmp_own, true},
    };
    for (const auto& c : cases) {
        expect_lock_file(c);
    }
}

TEST(LockFile, AnotherUsersFolderIsNotTakenForTheUsersOwn) {
    // Only root can chown a folder to another user.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give a folder to another user";
    }
    TempDir dir;
    const std::string foreign = folder(dir, "foreign", 0755);
    const std::string foreign_runtime = folder(dir, "foreign-runtime", 0700);
    // Gives both folders to another user's ids while keeping their modes.
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(foreign_runtime.c_str(), 65534, 65534), 0);
    for (const LockPlace& c : {LockPlace{foreign, std::nullopt, tmp_own, true},
                               LockPlace{std::nullopt, foreign_runtime, tmp_own, true}}) {
        expect_lock_file(c);
    }
}

TEST(InstanceLock, OneHolderAtATimeAndTheFileStaysEmpty) {
    TempDir dir;
    const LockFile file{dir / lock_file_name};
    {
        auto first = take_instance_lock(file, user);
        ASSERT_TRUE(first.has_value()) << first.error().message;
        // Refused while `first` is alive, with the reason and the exact message below.
        auto second = take_instance_lock(file, user);
        ASSERT_FALSE(second.has_value());
        EXPECT_EQ(second.error().reason, LockRefused::Reason::HeldByAnotherCopy);
        EXPECT_EQ(second.error().message, "KR Veltrio e' gia' in esecuzione");
    }
    // Taken again once `first` is destroyed, and taking it writes nothing to the file.
    EXPECT_TRUE(take_instance_lock(file, user).has_value()) << "released with its holder";
    EXPECT_EQ(fs::file_size(file.path), 0u);
}

TEST(InstanceLock, CreatesWithUmaskAppliedAndNeverTruncates) {
    TempDir dir;
    const LockFile file{dir / lock_file_name};
    // A new lock file here is created under the umask: 022 gives 0644.
    const mode_t previous = ::umask(022);
    ASSERT_TRUE(take_instance_lock(file, user).has_value());
    ::umask(previous);
    EXPECT_EQ(fs::status(file.path).permissions(), fs::perms(0644));

    // Overwrites the file with a 20-byte text; the size check shows that taking the lock leaves
    // the content alone.
    std::ofstream(file.path) << "left by someone else";
    ASSERT_TRUE(take_instance_lock(file, user).has_value());
    EXPECT_EQ(fs::file_size(file.path), 20u);
}

// Whoever can open the file can take the lock first: in a folder others can
// write it is created readable by the user alone, and an existing one is used
// only as it was created, never re-moded (a hard link from another user may
// stand there for some other file of the user's).
TEST(InstanceLock, InASharedFolderOnlyAFileAsTheAgentCreatesItIsUsed) {
    TempDir dir;
    const std::string sticky = folder(dir, "sticky", 01777);
    const LockFile file = lock_file(sticky, std::nullopt, user);
    ASSERT_TRUE(file.shared_folder);
    // Even with umask 0 the file in the shared folder comes out 0600, so that mode is set
    // regardless of the umask.
    const mode_t previous = ::umask(0);
    ASSERT_TRUE(take_instance_lock(file, user).has_value());
    ::umask(previous);
    EXPECT_EQ(fs::status(file.path).permissions(), fs::perms(0600));
    // The lock from the line above was dropped at once, so this take succeeds on the file now
    // present.
    ASSERT_TRUE(take_instance_lock(file, user).has_value()) << "the next start uses it";

    const std::string other = dir / "other-file";
    // Replaces the lock file with a hard link to a fresh file of the given mode, so the path's
    // file has two links.
    const auto hard_link_to_other = [&](mode_t mode) {
        return [&, mode] {
            fs::remove(file.path);
            std::ofstream{other};
            ASSERT_EQ(::chmod(other.c_str(), mode), 0);
            fs::create_hard_link(other, file.path);
        };
    };
    struct Case {
        const char* name;
        std::function<void()> prepare;
    };
    const Case cases[] = {
        {"readable by others", [&] { ASSERT_EQ(::chmod(file.path.c_str(), 0644), 0); }},
        {"not writable by the user", [&] { ASSERT_EQ(::chmod(file.path.c_str(), 0400), 0); }},
        {"a hard link to another file of the user's", hard_link_to_other(0600)},
        {"a hard link to a file others can read", hard_link_to_other(0666)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(file.path);
        fs::remove(other);
        // Each case starts from a file the agent created itself, then `prepare` changes it.
        ASSERT_TRUE(take_instance_lock(file, user).has_value());
        c.prepare();
        const auto mode_before = fs::status(file.path).permissions();
        auto lock = take_instance_lock(file, user);
        ASSERT_FALSE(lock.has_value());
        EXPECT_EQ(lock.error().reason, LockRefused::Reason::CannotOpen);
        // A file the user cannot write fails to open with a different system text, so the message
        // is compared only when root or when the owner may write.
        if (::geteuid() == 0 || (mode_before & fs::perms::owner_write) != fs::perms::none) {
            EXPECT_EQ(lock.error().message, "impossibile aprire lock file " + file.path +
                                                ": Operation not permitted (os error 1)");
        }
        // A refused file keeps the mode it had.
        EXPECT_EQ(fs::status(file.path).permissions(), mode_before) << "never re-moded";
    }
}

// What stands at the lock's path, in a folder of its own.
struct Occupant {
    const char* name;
    std::function<void(const fs::path& path, const fs::path& dir)> prepare;
    std::string reason;
};

// Runs one occupant case in a fresh folder and checks that the lock is refused with CannotOpen and
// the system's text. It also checks that nothing was created through a link.
void expect_refused(const Occupant& c) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The lock sits in its own "locks" subfolder, so `prepare` can remove that folder or fill the
    // path.
    const fs::path path = dir.path() / "locks" / lock_file_name;
    fs::create_directory(path.parent_path());
    c.prepare(path, dir.path());
    auto lock = take_instance_lock({path.string()}, user);
    ASSERT_FALSE(lock.has_value());
    EXPECT_EQ(lock.error().reason, LockRefused::Reason::CannotOpen);
    EXPECT_EQ(lock.error().message,
              "impossibile aprire lock file " + path.string() + ": " + c.reason);
    // The dangling link below points here; if this file existed, the link was followed with
    // create.
    EXPECT_FALSE(fs::exists(dir.path() / "must-not-exist"));
}

// What stands at the lock's path is used only when it is the user's own
// regular file; anything else is refused with the system's text, and a link
// is never followed.
TEST(InstanceLock, OnlyTheUsersOwnRegularFileIsUsed) {
    const Occupant cases[] = {
        {"missing folder",
         [](const fs::path& path, const fs::path&) { fs::remove(path.parent_path()); },
         "No such file or directory (os error 2)"},
        {"link to a file that does not exist",
         [](const fs::path& path, const fs::path& dir) {
             // A link pointing at a missing file: following it would create "must-not-exist".
             fs::create_symlink(dir / "must-not-exist", path);
         },
         "Too many levels of symbolic links (os error 40)"},
        {"link to the user's own file",
         [](const fs::path& path, const fs::path& dir) {
             std::ofstream(dir / "mine");
             fs::create_symlink(dir / "mine", path);
         },
         "Too many levels of symbolic links (os error 40)"},
        {"folder", [](const fs::path& path, const fs::path&) { fs::create_directory(path); },
         "Is a directory (os error 21)"},
        {"named pipe",
         [](const fs::path& path, const fs::path&) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         "Operation not permitted (os error 1)"},
    };
    for (const auto& c : cases) {
        expect_refused(c);
    }
}

TEST(InstanceLock, AnotherUsersFileIsRefusedThoughTheUserCanOpenIt) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give a file to another user";
    }
    // The file is 0666, so the user could open it, yet it is refused because another user owns it.
    expect_refused({"another user's file that the user can open",
                    [](const fs::path& path, const fs::path&) {
                        std::ofstream{path};
                        ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
                        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
                    },
                    "Operation not permitted (os error 1)"});
}

// The arguments as main() gets them.
std::vector<char*> argv_of(const std::vector<const char*>& arguments) {
    // Casts away const only to match main's argument type; no null entry is appended.
    std::vector<char*> argv;
    for (const char* argument : arguments) {
        argv.push_back(const_cast<char*>(argument));
    }
    return argv;
}

TEST(CommandLine, OnlyTheExactOptionCounts) {
    struct Case {
        std::vector<const char*> arguments;
        bool minimised;
    };
    // Only an argument equal to "--minimized" in every byte counts, at any position, including the
    // first. A suffix, a different case or spelling, trailing space or a prefixed byte does not
    // count.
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
        // Streams the last argument to tell the cases apart.
        EXPECT_EQ(started_minimised(argv_of(c.arguments)), c.minimised) << c.arguments.back();
    }
}

// A start over keeps the window as it was: "--minimized" exactly when hidden.
TEST(CommandLine, AStartOverKeepsTheWindowAsItWas) {
    struct Case {
        std::vector<const char*> arguments;
        bool shown;
        std::vector<std::string> again;
    };
    // Every exact "--minimized" is dropped, and one is appended only when the window is hidden.
    // Other arguments, "--minimized=1" included, keep their order. For example, in the last case
    // "x" and "--minimized=1" stay and the plain option goes.
    const std::vector<Case> cases = {
        {{"kr-veltrio-agent"}, true, {"kr-veltrio-agent"}},
        {{"kr-veltrio-agent"}, false, {"kr-veltrio-agent", "--minimized"}},
        {{"kr-veltrio-agent", "--minimized"}, true, {"kr-veltrio-agent"}},
        {{"kr-veltrio-agent", "--minimized"}, false, {"kr-veltrio-agent", "--minimized"}},
        {{"kr-veltrio-agent", "x", "--minimized", "--minimized=1"},
         true,
         {"kr-veltrio-agent", "x", "--minimized=1"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(arguments_to_start_over(argv_of(c.arguments), c.shown), c.again)
            << c.arguments.size();
    }
}

} // namespace
} // namespace krv::app
