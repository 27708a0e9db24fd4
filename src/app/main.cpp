// Start-up: one copy per user, the "--minimized" option, and the desktop shell
// assembled from this program's pieces.

#include "app/agent.hpp"
#include "app/command_line.hpp"
#include "app/instance_lock.hpp"
#include "configuration.hpp"
#include "shell/activation.hpp"
#include "shell/engine_settings.hpp"
#include "shell/failed_launch.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unistd.h>

namespace {

std::optional<std::string_view> environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string_view>(value) : std::nullopt;
}

// A launch while a copy runs means "show me the agent": the running copy
// brings its window to the front, with the launcher's tokens so that the
// desktop lets it. Bounded, and silent when no copy answers.
void ask_running_copy_to_show_itself(const krv::shell::ActivationTokens& tokens) {
    auto asked = krv::shell::request_activation(std::string(krv::config::application_identifier),
                                                tokens, std::chrono::milliseconds(500));
    if (!asked) {
        g_debug("the running copy was not asked to show itself: %s", asked.error().c_str());
    }
}

} // namespace

int main(int argc, char** argv) {
    using namespace krv;

    // Before any thread or web process starts.
    shell::limit_engine_environment();
    const bool start_minimised = app::started_minimised(std::span(argv, argc));
    // Whether the window shows, for a start over that keeps it as it was.
    auto window_shown = std::make_shared<bool>(!start_minimised);
    shell::start_over_on_failed_launch([argv = std::span(argv, argc), window_shown] {
        return app::arguments_to_start_over(argv, *window_shown);
    });
    const shell::ActivationTokens tokens = shell::take_launcher_tokens();

    // A write to a service that has gone must fail with EPIPE, not end the program.
    std::signal(SIGPIPE, SIG_IGN);

    // The lock, not the name on the bus, keeps to one copy per user: it is
    // taken before the application claims its name.
    const uid_t user = ::getuid();
    auto lock = app::take_instance_lock(
        app::lock_file(environment("TMPDIR"), environment("XDG_RUNTIME_DIR"), user), user);
    if (!lock) {
        // A start at login while a copy runs leaves that copy as it is.
        if (lock.error().reason == app::LockRefused::Reason::HeldByAnotherCopy &&
            !start_minimised) {
            ask_running_copy_to_show_itself(tokens);
        }
        std::fprintf(stderr, "%s\n", lock.error().message.c_str());
        return 0;
    }

    shell::forbid_launching_a_session_bus();
    auto agent = app::assemble_agent(start_minimised, service::default_endpoint(),
                                     [window_shown](bool shown) { *window_shown = shown; });
    if (!agent) {
        std::fprintf(stderr, "errore avvio KR Veltrio agent: %s\n", agent.error().c_str());
        // The status of a start that could not build the desktop shell.
        return 101;
    }
    return (*agent)->run();
}
