/*
 * Builds the shell's setup callback, which keeps the login item and the start-minimised flag. When
 * run, it registers start at login, builds the tray menu, then adds a tray icon made from the
 * app's icons, icon name and identity name, with handle_menu_choice receiving its choices. Last,
 * it hides or shows the main window.
 */
#include "app/setup_hook.hpp"

#include "app/main_window.hpp"
#include "app/tray_menu.hpp"

#include <glib.h>

namespace krv::app {

shell::SetupHook setup_hook(std::shared_ptr<const shell::LoginItem> login_item,
                            bool start_minimised) {
    return [login_item = std::move(login_item),
            start_minimised](shell::App& app) -> std::expected<void, std::string> {
        // Rewritten at every start so that it follows the program if it moved;
        // a failure changes nothing for this run.
        if (auto registered = login_item->enable(); !registered) {
            // Only logged as a warning, so setup still goes on to the tray.
            g_warning("start at login not registered: %s", registered.error().c_str());
        }

        auto menu = tray_menu();
        if (!menu) {
            // A menu failure ends setup before any tray icon is added or the window is touched.
            return std::unexpected(std::move(menu.error()));
        }
        std::vector<shell::TrayImage> images;
        for (const shell::Icon& icon : app.icons()) {
            images.push_back({icon.width, icon.height, icon.rgba});
        }
        auto tray = app.add_tray_icon(
            shell::TrayIconOptions{
                .images = std::move(images),
                .icon_name = app.icon_name(),
                .tooltip = app.identity().name,
                .menu = std::move(*menu),
            },
            handle_menu_choice);
        // Without a tray icon the hook fails, and the window is neither shown nor hidden.
        if (!tray) {
            return std::unexpected(std::move(tray.error()));
        }

        if (start_minimised) {
            if (shell::Window* window = app.window()) {
                window->hide();
            }
        } else {
            // No user request caused this showing, so an empty token and timestamp 0 are passed.
            show_main_window(app, {}, 0);
        }
        return {};
    };
}

} // namespace krv::app
