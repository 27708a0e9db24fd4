#include "shell/login_item/login_item.hpp"
#include "shell/login_item/replace_file.hpp"
#include "test_support.hpp"

#include <fstream>
#include <functional>
#include <gio/gdesktopappinfo.h>
#include <glib.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace krv::shell {
namespace {

namespace fs = std::filesystem;
using test::entry_command;
using test::make_program;
using test::read_file;
using test::TemporaryHome;

const std::vector<std::string> minimized{"--minimized"};

std::vector<std::string> folder_contents(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename());
    }
    return names;
}

class LoginItemTest : public ::testing::Test {
protected:
    TemporaryHome temporary;
    fs::path program = temporary.root() / "bin" / "kr-veltrio-agent";
    LoginItem item{"KR Veltrio", program, minimized, "kr-veltrio-agent"};

    void SetUp() override { make_program(program); }

    std::string expected_entry() const {
        return "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=KR Veltrio\n"
               "Icon=kr-veltrio-agent\n"
               "TryExec=" +
               program.native() +
               "\n"
               "Exec=" +
               program.native() +
               " --minimized\n"
               "X-GNOME-Autostart-enabled=true\n";
    }

    // What stands at the entry's place before a start (in a private folder
    // beside a file a link may point to), and whether the start writes it.
    struct Occupant {
        const char* name;
        std::function<void(const fs::path& entry)> prepare;
        bool written;
    };

    fs::path target() const { return temporary.root() / "target.desktop"; }

    void expect_written_or_left(const Occupant& c) {
        SCOPED_TRACE(c.name);
        fs::remove_all(temporary.config());
        fs::create_directories(temporary.entry().parent_path());
        fs::permissions(temporary.entry().parent_path(), fs::perms(0700));
        { std::ofstream(target()) << "[Desktop Entry]\nName=target\n"; }
        fs::remove(temporary.root() / "nowhere");
        c.prepare(temporary.entry());
        const auto before = fs::symlink_status(temporary.entry()).type();

        const auto enabled = item.enable();
        EXPECT_EQ(bool(enabled), c.written);
        if (c.written) {
            EXPECT_EQ(fs::symlink_status(temporary.entry()).type(), fs::file_type::regular);
            EXPECT_EQ(read_file(temporary.entry()), expected_entry());
        } else {
            EXPECT_FALSE(enabled.error().empty());
            EXPECT_EQ(fs::symlink_status(temporary.entry()).type(), before);
        }
        EXPECT_EQ(read_file(target()), "[Desktop Entry]\nName=target\n");
        EXPECT_FALSE(fs::exists(temporary.root() / "nowhere"));
        EXPECT_EQ(folder_contents(temporary.entry().parent_path()).size(),
                  before == fs::file_type::not_found && !c.written ? 0u : 1u);
    }
};

TEST_F(LoginItemTest, WritesTheAutostartEntryInANewPrivateFolder) {
    ASSERT_TRUE(item.enable());
    EXPECT_EQ(read_file(temporary.entry()), expected_entry());
    EXPECT_EQ(folder_contents(temporary.entry().parent_path()),
              std::vector<std::string>{"KR Veltrio.desktop"});
    EXPECT_EQ(fs::status(temporary.config()).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(temporary.entry()).permissions(), fs::perms(0644));
    EXPECT_EQ(item.is_enabled(), true);
}

TEST_F(LoginItemTest, EveryEnableRewritesTheEntry) {
    ASSERT_TRUE(item.enable());
    { std::ofstream(temporary.entry()) << "[Desktop Entry]\nExec=edited by another tool\n"; }
    ASSERT_TRUE(item.enable());
    EXPECT_EQ(read_file(temporary.entry()), expected_entry());

    ASSERT_TRUE(item.disable());
    EXPECT_FALSE(fs::exists(temporary.entry()));
    EXPECT_EQ(item.is_enabled(), false);
    EXPECT_TRUE(item.disable()) << "nothing to remove is no failure";
    ASSERT_TRUE(item.enable());
    EXPECT_EQ(read_file(temporary.entry()), expected_entry());
}

TEST_F(LoginItemTest, FindsTheConfigFolderAsTheBaseDirectoryRulesSay) {
    struct Case {
        std::optional<std::string> config;
        fs::path folder;
    };
    const Case cases[] = {
        {temporary.root() / "elsewhere", temporary.root() / "elsewhere/autostart"},
        {std::nullopt, temporary.home() / ".config/autostart"},
        {"", temporary.home() / ".config/autostart"},
        {"relative/config", temporary.home() / ".config/autostart"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config.value_or("(unset)"));
        if (c.config) {
            setenv("XDG_CONFIG_HOME", c.config->c_str(), 1);
        } else {
            unsetenv("XDG_CONFIG_HOME");
        }
        ASSERT_TRUE(item.enable());
        EXPECT_EQ(read_file(c.folder / "KR Veltrio.desktop"), expected_entry());
        fs::remove_all(c.folder.parent_path());
    }
}

// A path full of characters that the command line of `Exec` treats specially
// comes back as exactly one argument, followed by "--minimized".
TEST_F(LoginItemTest, HardProgramPathsComeBackExactly) {
    const std::string folders[] = {
        "with space",        "double\"quote", "per%cent",  "100%%",    "$HOME", "back\\slash",
        "back`quote",        "it's",          "new\nline", "tab\tbed", "città", "#~;&|<>*?()=",
        "a b\"c%d$e\\f`g'h",
    };
    gchar* validator = g_find_program_in_path("desktop-file-validate");
    for (const std::string& folder : folders) {
        SCOPED_TRACE(folder);
        const fs::path hard = temporary.root() / folder / "kr veltrio agent";
        make_program(hard);
        ASSERT_TRUE(LoginItem("KR Veltrio", hard, minimized).enable());

        EXPECT_EQ(entry_command(temporary.entry()),
                  (std::vector<std::string>{hard.native(), "--minimized"}));
        // GLib's own loader also checks that the program exists, through
        // `TryExec` and `Exec`. It looks the program of `Exec` up before
        // expanding %%, so it cannot load a path with a `%`.
        if (folder.find('%') == std::string::npos) {
            GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(temporary.entry().c_str());
            EXPECT_NE(info, nullptr);
            if (info != nullptr) {
                g_object_unref(info);
            }
        }
        if (validator != nullptr) {
            const auto outcome = test::run({validator, temporary.entry()});
            EXPECT_EQ(outcome.status, 0) << outcome.output;
            EXPECT_EQ(outcome.output, "");
        }
    }
    g_free(validator);
}

// Desktops show the entry with the program's icon (GLib reads it as they do);
// an item without an icon name writes no `Icon`.
TEST_F(LoginItemTest, DesktopsShowTheEntryWithTheProgramsIcon) {
    ASSERT_TRUE(item.enable());
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(temporary.entry().c_str());
    ASSERT_NE(info, nullptr);
    GIcon* icon = g_app_info_get_icon(G_APP_INFO(info));
    ASSERT_TRUE(G_IS_THEMED_ICON(icon));
    EXPECT_STREQ(g_themed_icon_get_names(G_THEMED_ICON(icon))[0], "kr-veltrio-agent");
    g_object_unref(info);

    ASSERT_TRUE(LoginItem("KR Veltrio", program, minimized).enable());
    EXPECT_EQ(read_file(temporary.entry()).find("Icon="), std::string::npos);
}

TEST_F(LoginItemTest, RefusesWhatItCannotRegisterAndWritesNothing) {
    const LoginItem refused[] = {
        {"KR Veltrio", "bin/kr-veltrio-agent", minimized},
        {"KR Veltrio", temporary.root() / "missing", minimized},
        {"KR Veltrio", temporary.root() / "bin/\xff", minimized},
        {"../KR Veltrio", program, minimized},
        {"", program, minimized},
    };
    make_program(temporary.root() / "bin/\xff");
    for (const LoginItem& item : refused) {
        SCOPED_TRACE(item.name() + " " + item.program().native());
        const auto enabled = item.enable();
        ASSERT_FALSE(enabled);
        EXPECT_FALSE(enabled.error().empty());
        EXPECT_FALSE(fs::exists(temporary.config()));
    }
}

// Desktops switch an entry off inside the entry itself; the rewrite at every
// start keeps that switch and updates everything else.
TEST_F(LoginItemTest, AnEntryTheUserSwitchedOffStaysOff) {
    struct Case {
        const char* earlier;
        const char* switches; // what the rewritten entry carries before its last line
        const char* enabled;
    };
    const Case cases[] = {
        {"[Desktop Entry]\nHidden=true\n", "Hidden=true\n", "true"},
        {"[Desktop Entry]\nHidden=1\nExec=/old\n", "Hidden=true\n", "true"},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", "", "false"},
        {"[Desktop Entry]\nHidden=true\nX-GNOME-Autostart-enabled=false\n", "Hidden=true\n",
         "false"},
        {"[Desktop Entry]\nHidden=false\nX-GNOME-Autostart-enabled=true\n", "", "true"},
        {"[Desktop Entry]\nHidden=yes\nX-GNOME-Autostart-enabled=off\n", "", "true"},
        {"[Desktop Entry]\nName=x\n[Desktop Action y]\nHidden=true\n", "", "true"},
        {"", "", "true"},
    };
    fs::create_directories(temporary.entry().parent_path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.earlier);
        { std::ofstream(temporary.entry()) << c.earlier; }
        ASSERT_TRUE(item.enable());
        EXPECT_EQ(read_file(temporary.entry()),
                  "[Desktop Entry]\n"
                  "Type=Application\n"
                  "Name=KR Veltrio\n"
                  "Icon=kr-veltrio-agent\n"
                  "TryExec=" +
                      program.native() + "\nExec=" + program.native() + " --minimized\n" +
                      c.switches + "X-GNOME-Autostart-enabled=" + c.enabled + "\n");
    }
    // GLib reads the switch as a desktop does.
    { std::ofstream(temporary.entry()) << "[Desktop Entry]\nHidden=true\n"; }
    ASSERT_TRUE(item.enable());
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(temporary.entry().c_str());
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(g_desktop_app_info_get_is_hidden(info));
    g_object_unref(info);
}

// An entry that is no desktop entry may still be one a desktop has switched
// off: rewriting it could lose that, so it stays as it was and the failure
// says so.
TEST_F(LoginItemTest, AnEntryThatCannotBeReadIsLeftAsItIs) {
    const char* const entries[] = {
        "Hidden=true\n",
        "[Desktop Entry]\nHidden=true\nnot a key\n",
    };
    fs::create_directories(temporary.entry().parent_path());
    for (const char* earlier : entries) {
        SCOPED_TRACE(earlier);
        { std::ofstream(temporary.entry()) << earlier; }
        const auto enabled = item.enable();
        ASSERT_FALSE(enabled);
        EXPECT_TRUE(enabled.error().starts_with(
            "not a desktop entry, left as it is: " + temporary.entry().native() + ": "))
            << enabled.error();
        EXPECT_EQ(read_file(temporary.entry()), earlier);
        EXPECT_EQ(folder_contents(temporary.entry().parent_path()).size(), 1u);
    }
}

// A link in place of the entry is replaced by a file and its target left
// alone; anything else that is not the user's own regular file, and a folder
// that is not the user's own or that others can write, get nothing written.
TEST_F(LoginItemTest, WritesOnlyThroughTheUsersOwnFolderAndEntry) {
    const Occupant cases[] = {
        {"link to another file",
         [&](const fs::path& entry) { fs::create_symlink(target(), entry); }, true},
        {"link to nowhere",
         [&](const fs::path& entry) { fs::create_symlink(temporary.root() / "nowhere", entry); },
         true},
        {"named pipe", [](const fs::path& entry) { ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0); },
         false},
        // An entry is read up to 64 KiB; a longer one is left as it is.
        {"entry of 64 KiB",
         [](const fs::path& entry) {
             std::ofstream{entry} << "[Desktop Entry]\n" << std::string(64 * 1024 - 16, '#');
         },
         true},
        {"entry one byte longer",
         [](const fs::path& entry) {
             std::ofstream{entry} << "[Desktop Entry]\n" << std::string(64 * 1024 - 15, '#');
         },
         false},
        {"folder others can write",
         [](const fs::path& entry) { fs::permissions(entry.parent_path(), fs::perms(0777)); },
         false},
        {"folder its group can write",
         [](const fs::path& entry) { fs::permissions(entry.parent_path(), fs::perms(0770)); },
         false},
        {"sticky folder others can write",
         [](const fs::path& entry) { ASSERT_EQ(::chmod(entry.parent_path().c_str(), 01777), 0); },
         false},
    };
    for (const Occupant& c : cases) {
        expect_written_or_left(c);
    }
}

TEST_F(LoginItemTest, WritesNothingThroughAnotherUsersFolderOrEntry) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give files to another user";
    }
    const Occupant cases[] = {
        {"another user's entry",
         [](const fs::path& entry) {
             std::ofstream{entry} << "[Desktop Entry]\n";
             ASSERT_EQ(::chown(entry.c_str(), 65534, 65534), 0);
         },
         false},
        {"another user's folder",
         [](const fs::path& entry) {
             ASSERT_EQ(::chown(entry.parent_path().c_str(), 65534, 65534), 0);
         },
         false},
    };
    for (const Occupant& c : cases) {
        expect_written_or_left(c);
    }
}

// The entry is written through a temporary file renamed over it; the rename
// cannot replace a folder.
TEST_F(LoginItemTest, AFailedReplaceLeavesNoTemporaryFile) {
    fs::create_directories(temporary.entry() / "occupied");
    EXPECT_FALSE(replace_file(temporary.entry(), "[Desktop Entry]\n"));
    EXPECT_EQ(folder_contents(temporary.entry().parent_path()),
              std::vector<std::string>{"KR Veltrio.desktop"});
}

// Root writes through permission bits: the attempt runs as an ordinary user.
template <typename Attempt> bool succeeds_unprivileged(Attempt attempt) {
    if (geteuid() != 0) {
        return attempt();
    }
    const pid_t child = fork();
    if (child == 0) {
        const uid_t nobody = 65534;
        _exit(setgroups(0, nullptr) == 0 && setgid(nobody) == 0 && setuid(nobody) == 0
                  ? (attempt() ? 0 : 1)
                  : 2);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "cannot drop privileges";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(LoginItemTest, AReadOnlyAutostartFolderFailsAndChangesNothing) {
    const fs::path folder = temporary.entry().parent_path();
    fs::create_directories(folder);
    { std::ofstream(temporary.entry()) << "[Desktop Entry]\nName=earlier\n"; }
    for (const fs::path& open : {temporary.root(), temporary.config()}) {
        fs::permissions(open, fs::perms(0755));
    }
    fs::permissions(folder, fs::perms(0555));
    // The user's own folder and entry, which the user cannot write.
    if (geteuid() == 0) {
        for (const fs::path& path : {folder, temporary.entry()}) {
            ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        }
    }

    EXPECT_FALSE(succeeds_unprivileged([&] { return bool(item.enable()); }));
    EXPECT_EQ(read_file(temporary.entry()), "[Desktop Entry]\nName=earlier\n");
    EXPECT_EQ(folder_contents(folder), std::vector<std::string>{"KR Veltrio.desktop"});
}

} // namespace
} // namespace krv::shell
