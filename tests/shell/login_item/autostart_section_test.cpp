/*
 * Builds the autostart script section around a login item prepared inside a temporary home. It
 * checks the section's operation names and order, and that a page with the default grant is
 * refused each of them. Running the operations in turn then enables the entry on disk, reports it
 * and disables it.
 */
#include "shell/autostart_section.hpp"
#include "shell/bridge/permissions.hpp"
#include "shell/config.hpp"
#include "test_support.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace krv::shell {
namespace {

namespace fs = std::filesystem;

TEST(AutostartSectionTest, RegistersTheRunningExecutableUnderTheApplicationName) {
    test::TemporaryHome temporary;
    auto item = LoginItem::prepare("KR Veltrio", {"--minimized"}, "kr-veltrio-agent");
    ASSERT_TRUE(item) << item.error();
    const ScriptSection section =
        autostart_section(std::make_shared<const LoginItem>(std::move(*item)));
    EXPECT_EQ(section.name, "autostart");
    std::vector<std::string> names;
    for (const ScriptOperation& operation : section.operations) {
        names.push_back(operation.name);
        EXPECT_FALSE(check_grant(default_permissions(), operation.permission,
                                 "autostart." + operation.name, "main"))
            << operation.name << " must be refused to a page with the default grant";
    }
    // The order is asserted because the steps below run operations by index: 0 is enable, 1 is
    // disable and 2 is isEnabled.
    ASSERT_EQ(names, (std::vector<std::string>{"enable", "disable", "isEnabled"}));

    // The operations need no window: they reach only the login item.
    OperationContext context{nullptr};
    const auto run = [&](std::size_t at) { return section.operations[at].run(context, {}); };
    // No entry exists yet, so isEnabled gives false; enable and disable give JSON null.
    EXPECT_EQ(run(2), false);
    EXPECT_EQ(run(0), nullptr);
    // The Exec line must name the test binary's real path, followed by the item's extra argument.
    EXPECT_EQ(test::entry_command(temporary.entry()),
              (std::vector<std::string>{fs::canonical("/proc/self/exe"), "--minimized"}));
    EXPECT_NE(test::read_file(temporary.entry()).find("\nIcon=kr-veltrio-agent\n"),
              std::string::npos);
    EXPECT_EQ(run(2), true);
    EXPECT_EQ(run(1), nullptr);
    EXPECT_FALSE(fs::exists(temporary.entry()));
}

} // namespace
} // namespace krv::shell
