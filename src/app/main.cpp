// Start-up: one copy per user, the "--minimized" option, and the desktop shell
// assembled from this program's pieces.

#include "app/command_line.hpp"
#include "app/exchange_worker.hpp"
#include "app/instance_lock.hpp"
#include "app/page_commands.hpp"
#include "app/setup_hook.hpp"
#include "app/window_events.hpp"
#include "configuration.hpp"
#include "shell/application_builder.hpp"
#include "shell/login_item/login_item_facility.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string_view>

namespace {

std::optional<std::string_view> environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string_view>(value) : std::nullopt;
}

} // namespace

int main(int argc, char** argv) {
    using namespace krv;

    // A write to a service that has gone must fail with EPIPE, not end the program.
    std::signal(SIGPIPE, SIG_IGN);

    const std::string lock_path = app::lock_file_path(
        app::lock_directory(environment("TMPDIR"), environment("XDG_RUNTIME_DIR")));
    auto lock = app::take_instance_lock(lock_path);
    if (!lock) {
        std::fprintf(stderr, "%s\n", lock.error().message.c_str());
        return 0;
    }
    const bool start_minimised = app::started_minimised(std::span(argv, argc));

    auto login_item =
        std::make_shared<shell::LoginItemFacility>(std::vector<std::string>{"--minimized"});
    auto worker = std::make_shared<app::ExchangeWorker>();

    shell::ApplicationBuilder builder;
    builder.add_facility(login_item)
        .command_handler(app::page_commands(worker, service::default_endpoint()))
        .setup(app::setup_hook(login_item, start_minimised))
        .on_window_event(app::handle_window_event);
    auto status = builder.run(app::configuration());
    if (!status) {
        std::fprintf(stderr, "errore avvio KR Veltrio agent: %s\n", status.error().c_str());
        return 101;
    }
    return *status;
}
