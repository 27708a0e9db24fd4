// The registration names the running executable by its real path, wherever
// it was started from and through whatever link.

#include "test_support.hpp"

#include <gtest/gtest.h>

namespace krv::shell {
namespace {

namespace fs = std::filesystem;

// Each copy of the probe is started through a symbolic link, and the entry must name the copy's
// canonical path rather than the link.
TEST(RunningExecutableTest, ACopyStartedElsewhereRegistersItsOwnRealPath) {
    test::TemporaryHome temporary;
    for (const std::string folder : {"first place", "moved \"there\""}) {
        SCOPED_TRACE(folder);
        const fs::path copy = temporary.root() / folder / "agent";
        fs::create_directories(copy.parent_path());
        // The probe executable is copied into a folder whose name needs quoting in Exec.
        fs::copy_file(KRV_LOGIN_ITEM_PROBE, copy);
        const fs::path link = temporary.root() / "link to agent";
        // The link is made again each round so it points at the new copy; remove does nothing when
        // no link exists yet.
        fs::remove(link);
        fs::create_symlink(copy, link);

        // The child inherits the temporary HOME and XDG_CONFIG_HOME through the environment, so
        // its entry lands where it is read below.
        const auto outcome = test::run({link});
        ASSERT_EQ(outcome.status, 0) << outcome.output;
        EXPECT_EQ(test::entry_command(temporary.entry()),
                  (std::vector<std::string>{fs::canonical(copy), "--minimized"}));
    }
}

TEST(RunningExecutableTest, AnExecutableWhosePathIsGoneCannotBePrepared) {
    test::TemporaryHome temporary;
    const fs::path copy = temporary.root() / "agent";
    fs::copy_file(KRV_LOGIN_ITEM_PROBE, copy);

    const auto outcome = test::run({copy, "--remove-self"});
    // 101 is the probe's status for a failed prepare, set apart from 1 for a failed enable.
    EXPECT_EQ(outcome.status, 101);
    EXPECT_NE(outcome.output.find("cannot resolve the path of the running executable"),
              std::string::npos)
        << outcome.output;
    EXPECT_FALSE(fs::exists(temporary.config()));
}

} // namespace
} // namespace krv::shell
