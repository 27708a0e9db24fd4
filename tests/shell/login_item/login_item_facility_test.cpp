/*
 * Walks a LoginItemFacility through the order it needs. enable fails and writes nothing until
 * initialise has given it the application's name and icon. After that, enable writes an entry that
 * names the running test binary, and is_enabled reports it. The script section then offers enable,
 * disable and isEnabled, and a page with the default grant is refused each one.
 */
#include "shell/bridge/permissions.hpp"
#include "shell/login_item/login_item_facility.hpp"
#include "test_support.hpp"

#include <algorithm>
#include <gtest/gtest.h>

namespace krv::shell {
namespace {

namespace fs = std::filesystem;

TEST(LoginItemFacilityTest, RegistersTheRunningExecutableUnderTheApplicationName) {
    test::TemporaryHome temporary;
    LoginItemFacility facility({"--minimized"});
    // Without initialise there is no item, so not even the config folder may be created.
    EXPECT_FALSE(facility.enable()) << "nothing is prepared before the application is built";
    EXPECT_FALSE(fs::exists(temporary.config()));

    AppConfig config;
    config.identity.name = "KR Veltrio";
    config.icon_name = "kr-veltrio-agent";
    ASSERT_TRUE(facility.initialise(config));
    ASSERT_TRUE(facility.enable());
    EXPECT_EQ(test::entry_command(temporary.entry()),
              (std::vector<std::string>{fs::canonical("/proc/self/exe"), "--minimized"}));
    EXPECT_NE(test::read_file(temporary.entry()).find("\nIcon=kr-veltrio-agent\n"),
              std::string::npos);
    EXPECT_EQ(facility.is_enabled(), true);

    const auto section = facility.script_section();
    // After initialise the facility has a section to offer; before it, the script section could be
    // empty.
    ASSERT_TRUE(section);
    EXPECT_EQ(section->name, "autostart");
    std::vector<std::string> names;
    for (const ScriptOperation& operation : section->operations) {
        names.push_back(operation.name);
        EXPECT_FALSE(check_grant(default_permissions(), operation.permission,
                                 "autostart." + operation.name, "main"))
            << operation.name << " must be refused to a page with the default grant";
    }
    // Same names and order as the section built directly from a login item.
    EXPECT_EQ(names, (std::vector<std::string>{"enable", "disable", "isEnabled"}));
}

} // namespace
} // namespace krv::shell
