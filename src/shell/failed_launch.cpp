#include "shell/failed_launch.hpp"

#include "base/os_error.hpp"
#include "shell/window/web_view.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <glib.h>
#include <optional>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

namespace krv::shell {
namespace {

using Clock = RestartPauses::Clock;

// The pause before the previous start over, handed to the next image.
constexpr const char* pause_variable = "KRV_START_OVER_PAUSE_MS";

// What WebKit's launcher says as it gives up on a web process that ended
// before it passed its process id back.
constexpr std::string_view failed_launch_texts[] = {
    "readPIDFromPeer:",
    "Failed to read pid from child process",
};

struct StartOver {
    StartOverArguments arguments;
    Clock::time_point started;
    // The pause before this image started, when it started over.
    std::optional<std::chrono::milliseconds> previous_pause;
};

StartOver* start_over = nullptr;

std::string_view message_of(const GLogField* fields, gsize count) {
    for (gsize k = 0; k < count; ++k) {
        if (std::strcmp(fields[k].key, "MESSAGE") == 0 && fields[k].value != nullptr) {
            return fields[k].length < 0
                       ? std::string_view(static_cast<const char*>(fields[k].value))
                       : std::string_view(static_cast<const char*>(fields[k].value),
                                          static_cast<std::size_t>(fields[k].length));
        }
    }
    return {};
}

bool is_failed_launch(std::string_view message) {
    for (const std::string_view text : failed_launch_texts) {
        if (message.starts_with(text)) {
            return true;
        }
    }
    return false;
}

void warn(const std::string& text) {
    const GLogField fields[] = {
        {"GLIB_DOMAIN", G_LOG_DOMAIN, -1},
        {"PRIORITY", "4", -1},
        {"MESSAGE", text.c_str(), -1},
    };
    g_log_writer_default(G_LOG_LEVEL_WARNING, fields, G_N_ELEMENTS(fields), nullptr);
}

// This process's children: WebKit's network process, the sandboxes of its
// web processes and their bus filters.
std::vector<pid_t> children() {
    std::vector<pid_t> found;
    const pid_t self = ::getpid();
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return found;
    }
    while (const dirent* entry = ::readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) {
            continue;
        }
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The parent is the second field after the name, which may hold spaces.
        const auto name_end = line.rfind(')');
        if (name_end == std::string::npos) {
            continue;
        }
        char state = 0;
        int parent = 0;
        if (std::sscanf(line.c_str() + name_end + 1, " %c %d", &state, &parent) == 2 &&
            parent == self) {
            found.push_back(pid);
        }
    }
    ::closedir(proc);
    return found;
}

// Ends the children and waits for them, so that none is left behind as a
// zombie of the new image, which would never wait for it.
void end_children() {
    for (const pid_t child : children()) {
        ::kill(child, SIGKILL);
        for (int tries = 0; tries < 200; ++tries) {
            const pid_t waited = ::waitpid(child, nullptr, WNOHANG);
            if (waited == child || (waited < 0 && errno != EINTR)) {
                break; // reaped here, or by GLib's own child watch
            }
            g_usleep(10'000);
        }
    }
}

void run_again(StartOver& over) {
    RestartPauses pauses =
        over.previous_pause ? RestartPauses(*over.previous_pause, over.started) : RestartPauses();
    const auto pause = pauses.next(Clock::now());
    warn("a web process ended while it was being launched; starting over in " +
         std::to_string(pause.count()) + " ms");
    g_usleep(static_cast<gulong>(pause.count()) * 1000);

    const std::vector<std::string> arguments = over.arguments();
    std::vector<char*> argv;
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const std::string pause_text = std::to_string(pause.count());

    end_children();
    // Nothing open here reaches the new image but the standard streams: the
    // lock, the buses and the display are taken afresh.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    // Plain setenv: GLib's logs a debug line, and any log from within this
    // writer would end the program.
    ::setenv(pause_variable, pause_text.c_str(), 1);
    ::execv("/proc/self/exe", argv.data());
    const int error = errno;
    warn("cannot start over: " + base::os_error(error));
}

GLogWriterOutput write_log(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
    if ((level & G_LOG_LEVEL_ERROR) != 0 && start_over != nullptr &&
        is_failed_launch(message_of(fields, count))) {
        g_log_writer_default(level, fields, count, nullptr);
        run_again(*start_over);
        return G_LOG_WRITER_HANDLED; // the start over failed: GLib ends the program
    }
    return g_log_writer_default(level, fields, count, nullptr);
}

} // namespace

void start_over_on_failed_launch(StartOverArguments arguments) {
    static StartOver over;
    over.arguments = std::move(arguments);
    over.started = Clock::now();
    if (const char* previous = g_getenv(pause_variable)) {
        over.previous_pause = std::chrono::milliseconds(std::atoll(previous));
        g_unsetenv(pause_variable);
    }
    start_over = &over;
    g_log_set_writer_func(write_log, nullptr, nullptr);
}

} // namespace krv::shell
