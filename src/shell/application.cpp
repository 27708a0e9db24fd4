#include "shell/application.hpp"

#include "base/rgba_pixbuf.hpp"
#include "shell/main_loop.hpp"
#include "shell/window/asset_scheme.hpp"
#include "shell/window/engine_settings.hpp"
#include "shell/window/web_sandbox.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace krv::shell {
namespace {

// Every window of the program gets the whole set; the window manager, the
// task switcher and the dock each pick the size they draw.
void set_default_window_icons(const std::vector<Icon>& icons) {
    std::vector<GObjectPtr<GdkPixbuf>> pixbufs;
    CPtr<GList, g_list_free> list;
    for (const Icon& icon : icons) {
        pixbufs.push_back(rgba_pixbuf(icon.width, icon.height, icon.rgba));
        list.reset(g_list_append(list.release(), pixbufs.back().get()));
    }
    // GTK keeps its own references to the pixbufs.
    gtk_window_set_default_icon_list(list.get());
}

} // namespace

App::App(AppConfig config, std::vector<std::shared_ptr<Facility>> facilities,
         page_call::CommandHandler command_handler, SetupHook setup_hook,
         std::vector<WindowEventHandler> window_event_handlers, ActivateHandler activate_handler,
         std::vector<ScriptSection> sections)
    : config_(std::move(config)), facilities_(std::move(facilities)),
      command_handler_(std::move(command_handler)), setup_hook_(std::move(setup_hook)),
      window_event_handlers_(std::move(window_event_handlers)),
      activate_handler_(std::move(activate_handler)), sections_(std::move(sections)),
      context_(new_lean_web_context()) {
    sandbox_web_processes_where_possible(context_.get());
    keep_off_the_network(context_.get());
    register_asset_scheme(context_.get(), config_.assets);
    set_default_window_icons(config_.icons);
}

App::~App() = default;

void App::create_windows() {
    for (const WindowConfig& window : config_.windows) {
        const auto grant = config_.grants.find(window.label);
        ScriptBridge bridge(sections_, command_handler_,
                            grant != config_.grants.end() ? grant->second
                                                          : std::set<std::string>{});
        auto& created = windows_[window.label] =
            std::make_unique<Window>(*this, window, context_.get(), std::move(bridge));
        if (window.visible) {
            created->show();
        }
    }
}

Window* App::window(std::string_view label) {
    const auto found = windows_.find(label);
    return found != windows_.end() ? found->second.get() : nullptr;
}

std::expected<void, std::string> App::add_tray_icon(TrayIconOptions options,
                                                    MenuEventHandler listener) {
    options.on_choice = [this](const MenuChoice& choice) {
        for (const MenuEventHandler& handler : menu_listeners_) {
            handler(*this, choice);
        }
    };
    auto icon = TrayIcon::create(std::move(options));
    if (!icon) {
        return std::unexpected(std::move(icon.error()));
    }
    tray_icons_.push_back(std::move(*icon));
    menu_listeners_.push_back(std::move(listener));
    return {};
}

void App::clean_up_and_end(int status) {
    activation_.reset();
    tray_icons_.clear();
    windows_.clear();
    std::exit(status);
}

std::expected<void, std::string> App::exit(int status) {
    if (loop_ended_) {
        return std::unexpected("the event loop has already ended");
    }
    exit_status_ = status;
    if (loop_) {
        g_main_loop_quit(loop_.get());
    }
    return {};
}

int App::run() {
    if (setup_hook_) {
        if (auto ready = setup_hook_(*this); !ready) {
            loop_ended_ = true;
            std::fprintf(stderr, "Failed to setup app: %s\n", ready.error().c_str());
            return 1;
        }
    }
    if (!exit_status_) {
        if (activate_handler_) {
            answer_activation();
        }
        loop_.reset(g_main_loop_new(nullptr, FALSE));
        g_main_loop_run(loop_.get());
    }
    loop_ended_ = true;
    activation_.reset();
    return *exit_status_;
}

// Requests are answered from the loop only, so never before the setup hook
// has shown or hidden the windows.
void App::answer_activation() {
    auto service = ActivationService::start(
        config_.identity.identifier,
        [this](std::string_view activation_token) { activate_handler_(*this, activation_token); });
    if (!service) {
        g_debug("not reachable on the session bus: %s", service.error().c_str());
        return;
    }
    activation_ = std::move(*service);
}

void App::dispatch(Window& window, WindowEvent& event) {
    for (const WindowEventHandler& handler : window_event_handlers_) {
        handler(window, event);
    }
    if (event.kind() == WindowEventKind::CloseRequested && !event.close_prevented()) {
        close_window(window.label());
    }
}

// The window disappears at once; its object is deleted once the signal
// emission that may have led here has unwound.
void App::close_window(const std::string& label) {
    auto node = windows_.extract(label);
    if (node.empty()) {
        return;
    }
    node.mapped()->detach();
    post_to_main_loop([window = std::move(node.mapped())] {});
}

} // namespace krv::shell
