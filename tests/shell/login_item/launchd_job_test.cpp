/*
 * Compares the exact property list that launchd_job_text builds from a label, a program path and
 * arguments. The path's XML special characters must come out as entities, the arguments follow in
 * order, and RunAtLoad is the only start condition.
 */
#include "shell/login_item/launchd_job.hpp"

#include <gtest/gtest.h>

namespace krv::shell {
namespace {

TEST(LaunchdJobTest, EscapesThePathAndKeepsNothingAlive) {
    const std::vector<std::string> args{"--minimized"};
    // The path holds each of &, <, >, ' and ", so every entity appears in the expected
    // ProgramArguments string.
    EXPECT_EQ(launchd_job_text("KR Veltrio", "/Applications/R&D <beta> 'x' \"y\"/KR Veltrio", args),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
              "<plist version=\"1.0\">\n"
              "<dict>\n"
              "\t<key>Label</key>\n"
              "\t<string>KR Veltrio</string>\n"
              "\t<key>ProgramArguments</key>\n"
              "\t<array>\n"
              "\t\t<string>/Applications/R&amp;D &lt;beta&gt; &apos;x&apos; "
              "&quot;y&quot;/KR Veltrio</string>\n"
              "\t\t<string>--minimized</string>\n"
              "\t</array>\n"
              "\t<key>RunAtLoad</key>\n"
              "\t<true/>\n"
              "</dict>\n"
              "</plist>\n");
}

} // namespace
} // namespace krv::shell
