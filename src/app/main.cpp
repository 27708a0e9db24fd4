// Start-up: one copy per user, the "--minimized" option, and the desktop shell
// assembled from this program's pieces.

#include "app/command_line.hpp"
#include "app/exchange_worker.hpp"
#include "app/hide_on_close.hpp"
#include "app/instance_lock.hpp"
#include "app/main_window.hpp"
#include "app/page_commands.hpp"
#include "app/setup_hook.hpp"
#include "configuration.hpp"
#include "shell/activation.hpp"
#include "shell/application_builder.hpp"
#include "shell/login_item/login_item_facility.hpp"
#include "shell/window/engine_settings.hpp"
#include "shell/window/failed_launch.hpp"
#include "shell/window/window_event.hpp"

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
    auto login_item =
        std::make_shared<shell::LoginItemFacility>(std::vector<std::string>{"--minimized"});
    auto worker = std::make_shared<app::ExchangeWorker>();

    shell::ApplicationBuilder builder;
    builder.add_facility(login_item)
        .command_handler(app::page_commands(worker, service::default_endpoint()))
        .setup(app::setup_hook(login_item, start_minimised))
        .on_window_event(app::handle_window_event)
        .on_window_event([window_shown](shell::Window&, shell::WindowEvent& event) {
            if (event.kind() == shell::WindowEventKind::Shown ||
                event.kind() == shell::WindowEventKind::Hidden) {
                *window_shown = event.kind() == shell::WindowEventKind::Shown;
            }
        })
        .on_activate([](shell::App& app, std::string_view activation_token) {
            app::show_main_window(app, activation_token, 0);
        });
    auto status = builder.run(config::configuration());
    if (!status) {
        std::fprintf(stderr, "errore avvio KR Veltrio agent: %s\n", status.error().c_str());
        return 101;
    }
    return *status;
}
