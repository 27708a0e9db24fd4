/*
 * Builds the agent's shell application from the program's configuration and its hooks. The page's
 * commands run on a new exchange worker against the given endpoint. The autostart section and the
 * setup hook share one login item. Window events pass through the close handler before reaching
 * the optional listener.
 */
#include "app/agent.hpp"

#include "app/exchange_worker.hpp"
#include "app/hide_on_close.hpp"
#include "app/main_window.hpp"
#include "app/page_commands.hpp"
#include "app/setup_hook.hpp"
#include "configuration.hpp"
#include "shell/autostart_section.hpp"

namespace krv::app {

std::expected<std::unique_ptr<shell::App>, std::string>
assemble_agent(bool start_minimised, service::ServiceEndpoint endpoint,
               std::function<void(bool shown)> on_shown) {
    shell::AppConfig config = config::configuration();
    // The login item starts the program with --minimized; if it cannot be prepared, assembly stops
    // before any application exists.
    auto item = shell::LoginItem::prepare(config.identity.name, {"--minimized"}, config.icon_name);
    if (!item) {
        return std::unexpected(item.error());
    }
    auto login_item = std::make_shared<const shell::LoginItem>(std::move(*item));
    return shell::App::create(
        std::move(config),
        {
            .commands = page_commands(std::make_shared<ExchangeWorker>(), std::move(endpoint)),
            .sections = {shell::autostart_section(login_item)},
            .setup = setup_hook(login_item, start_minimised),
            .on_window_event =
                [on_shown = std::move(on_shown)](shell::Window& window, shell::WindowEvent& event) {
                    handle_window_event(window, event);
                    // Only Shown and Hidden reach the listener, as true and false; close requests
                    // do not.
                    if (on_shown && (event.kind() == shell::WindowEventKind::Shown ||
                                     event.kind() == shell::WindowEventKind::Hidden)) {
                        on_shown(event.kind() == shell::WindowEventKind::Shown);
                    }
                },
            .on_activate =
                [](shell::App& app, std::string_view activation_token) {
                    show_main_window(app, activation_token, 0);
                },
        });
}

} // namespace krv::app
