/*
 * Tests how the web page survives the end of its WebKit web process: first the pause arithmetic of
 * RestartPauses on its own, then a live App whose web processes are killed with SIGKILL. The /proc
 * helpers find the test's own web processes by name and by walking parent ids up to this process,
 * so web processes of other programs are never touched. After each kill the page must load again,
 * report through the command handler, and come up in new processes.
 */
#include "shell/window/web_view.hpp"
#include "shell_test_support.hpp"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace krv::shell {
namespace {

using namespace std::chrono_literals;
using testing::wait_until;

// Each pause runs from one process end to the next load, and the next load is the end plus its
// pause. Ends close together double the pause: 0, 500, 1000, 2000 (5 s after the load still counts
// as close), then 4000 up to 32000, capped at 60000. An end 119 s after the last load keeps the
// cap, while 120 s or more starts over at 0. The next quick end then gives 500 again.
TEST(RestartPauses, GrowFromNoneToTheLongestAndStartOverOnceSettled) {
    RestartPauses pauses;
    const auto start = RestartPauses::Clock::time_point{} + 1h;
    struct Case {
        std::chrono::milliseconds ended_after_last_load;
        std::chrono::milliseconds pause;
    };
    // Each process ends this long after the page's previous load.
    const std::vector<Case> cases{
        {0ms, 0ms},      {100ms, 500ms}, {100ms, 1000ms}, {5s, 2000ms},   {0ms, 4000ms},
        {0ms, 8000ms},   {0ms, 16000ms}, {0ms, 32000ms},  {0ms, 60000ms}, {0ms, 60000ms},
        {119s, 60000ms}, {120s, 0ms},    {10ms, 500ms},   {121s, 0ms},    {0ms, 500ms},
    };
    auto last_load = start;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto ended = last_load + cases[i].ended_after_last_load;
        const auto pause = pauses.next(ended);
        EXPECT_EQ(pause, cases[i].pause) << "end " << i;
        last_load = ended + pause;
    }
}

// The kernel cuts the comm name to 15 characters, which is why the check below looks for
// "WebKitWebProces" rather than the full name.
std::string command_name(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(file, name);
    return name;
}

// Gives 0 when the file cannot be read or holds no ')'. After the name come the state letter and
// then the parent pid.
pid_t parent_of(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), {});
    // The command name may hold spaces and parentheses: read after it.
    const auto after = stat.rfind(')');
    if (after == std::string::npos) {
        return 0;
    }
    char state = 0;
    int parent = 0;
    std::sscanf(stat.c_str() + after + 1, " %c %d", &state, &parent);
    return parent;
}

// The web processes this test started, through WebKit.
std::vector<pid_t> own_web_processes() {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const pid_t pid = std::stoi(name);
        if (!command_name(pid).starts_with("WebKitWebProces")) {
            continue;
        }
        // The walk ends at pid 1 or at 0, which parent_of gives when a process is gone. A process
        // counts only when this test process is among its ancestors.
        for (pid_t up = parent_of(pid); up > 1; up = parent_of(up)) {
            if (up == getpid()) {
                found.push_back(pid);
                break;
            }
        }
    }
    return found;
}

// What a crash, the kernel's out-of-memory killer or a driver fault does to
// the page: its web process is gone. The page comes back and the bridge
// answers it, again and again.
TEST(WebProcess, PageIsLoadedAgainEachTimeItsProcessEnds) {
    testing::TestCommands commands;
    auto app = App::create(testing::test_config(), {.commands = commands.handler()});
    ASSERT_TRUE(app) << app.error();
    ASSERT_TRUE(wait_until([&] { return commands.reports.size() == 1; }));

    // Two rounds show the page recovers more than once. The reports are cleared before the kills,
    // so exactly one new report means one reload.
    for (int round = 0; round < 2; ++round) {
        const std::vector<pid_t> processes = own_web_processes();
        ASSERT_FALSE(processes.empty()) << "round " << round;
        commands.reports.clear();
        for (const pid_t pid : processes) {
            ASSERT_EQ(kill(pid, SIGKILL), 0) << pid;
        }
        EXPECT_TRUE(wait_until([&] { return commands.reports.size() == 1; }))
            << "round " << round << ": the page did not report again";
        // None of the killed pids may still be found, so the reloaded page runs in new web
        // processes.
        for (const pid_t pid : own_web_processes()) {
            EXPECT_EQ(std::ranges::count(processes, pid), 0) << "round " << round << ": " << pid;
        }
    }
    // After both rounds, a call from the page through the bridge still answers, with the version
    // from the test config.
    EXPECT_EQ(
        testing::run_script((*app)->window()->web_view(), "return await __KRV__.app.getVersion();"),
        R"("9.8.7")");
}

} // namespace
} // namespace krv::shell
