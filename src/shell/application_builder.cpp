/*
 * Checks a configuration, names the program on the display, opens GTK, initialises each facility
 * in the order added, and gathers the page's script sections before handing everything to a new
 * App and creating its windows. The setters store callbacks and facilities and return the builder
 * for chaining. `build` moves them all into the App. A failure at any step returns its text and
 * makes no App.
 */
#include "shell/application_builder.hpp"

#include "shell/bridge/builtin_sections.hpp"
#include "shell/window/asset_scheme.hpp"

#include <set>
#include <utility>

namespace krv::shell {
namespace {

// The first broken rule found is the one reported. Windows are checked before grants, grants
// before icons.
std::expected<void, std::string> check(const AppConfig& config) {
    if (config.assets == nullptr) {
        return std::unexpected("the configuration has no asset table");
    }
    // The transparent comparator lets `contains` look up a grant's key without building a new
    // string.
    std::set<std::string, std::less<>> labels;
    for (const WindowConfig& window : config.windows) {
        // A false `second` from insert means the label was seen before.
        if (window.label.empty() || !labels.insert(window.label).second) {
            return std::unexpected("window label `" + window.label + "` is empty or repeated");
        }
        if (!has_asset(config.assets, window.start_page)) {
            return std::unexpected("start page `" + window.start_page + "` of window `" +
                                   window.label + "` is not among the assets");
        }
    }
    // Grants may only name labels that some configured window has.
    for (const auto& [label, permissions] : config.grants) {
        if (!labels.contains(label)) {
            return std::unexpected("permissions granted to unknown window `" + label + "`");
        }
    }
    if (config.icons.empty()) {
        return std::unexpected("the configuration has no icon");
    }
    for (const Icon& icon : config.icons) {
        // Dimensions are checked first, and the product is taken in size_t rather than int. A
        // 16x16 icon needs exactly 1024 bytes.
        if (icon.width <= 0 || icon.height <= 0 ||
            icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) {
            return std::unexpected("the icon of " + std::to_string(icon.width) + "x" +
                                   std::to_string(icon.height) +
                                   " is not width * height RGBA pixels");
        }
    }
    return {};
}

// Facility sections sit beside the built-in ones in the page's bridge object.
std::expected<void, std::string> check_section_name(std::set<std::string>& taken,
                                                    const std::string& name) {
    // On success the name stays in `taken`, so no later section can reuse it.
    if (name.empty() || !taken.insert(name).second) {
        return std::unexpected("script section `" + name + "` is empty or taken");
    }
    return {};
}

} // namespace

ApplicationBuilder& ApplicationBuilder::add_facility(std::shared_ptr<Facility> facility) {
    facilities_.push_back(std::move(facility));
    return *this;
}

// `command_handler`, `setup` and `on_activate` replace any earlier value, while `add_facility` and
// `on_window_event` append.
ApplicationBuilder& ApplicationBuilder::command_handler(page_call::CommandHandler handler) {
    command_handler_ = std::move(handler);
    return *this;
}

ApplicationBuilder& ApplicationBuilder::setup(SetupHook hook) {
    setup_hook_ = std::move(hook);
    return *this;
}

ApplicationBuilder& ApplicationBuilder::on_window_event(WindowEventHandler handler) {
    window_event_handlers_.push_back(std::move(handler));
    return *this;
}

ApplicationBuilder& ApplicationBuilder::on_activate(ActivateHandler handler) {
    activate_handler_ = std::move(handler);
    return *this;
}

std::expected<std::unique_ptr<App>, std::string> ApplicationBuilder::build(AppConfig config) {
    // Validation comes before anything touches the display, so a bad configuration fails the same
    // way with or without one.
    if (auto valid = check(config); !valid) {
        return std::unexpected(valid.error());
    }
    // The name is read as the display opens (the Wayland application id);
    // the class, which GTK sets from the name as it starts, when each window
    // is made (X11's WM_CLASS): both the identifier itself.
    if (!config.identity.identifier.empty()) {
        g_set_prgname(config.identity.identifier.c_str());
    }
    // With null arguments, a missing display makes this return false instead of ending the
    // process.
    if (!gtk_init_check(nullptr, nullptr)) {
        return std::unexpected("cannot open a display (DISPLAY or WAYLAND_DISPLAY)");
    }
    if (!config.identity.identifier.empty()) {
        gdk_set_program_class(config.identity.identifier.c_str());
    }
    std::vector<ScriptSection> sections = builtin_sections();
    // `core` is reserved because the page's bridge object already holds `core.invoke` for
    // commands. The built-in names are added too, so no facility can shadow `app` or `window`.
    std::set<std::string> names{"core"};
    for (const ScriptSection& section : sections) {
        names.insert(section.name);
    }
    for (const auto& facility : facilities_) {
        // The first facility that fails to initialise stops the build, and later ones are never
        // initialised.
        if (auto ready = facility->initialise(config); !ready) {
            return std::unexpected(ready.error());
        }
        // A facility without a section adds nothing to the bridge.
        if (auto section = facility->script_section()) {
            if (auto free = check_section_name(names, section->name); !free) {
                return std::unexpected(free.error());
            }
            sections.push_back(std::move(*section));
        }
    }
    std::unique_ptr<App> app(new App(std::move(config), std::move(facilities_),
                                     std::move(command_handler_), std::move(setup_hook_),
                                     std::move(window_event_handlers_),
                                     std::move(activate_handler_), std::move(sections)));
    // The windows are made only after the App exists, so `build` returns either an error with no
    // App, or an App with its windows.
    app->create_windows();
    return app;
}

// A build error is passed through unchanged; otherwise the result is the status that `App::run`
// returns.
std::expected<int, std::string> ApplicationBuilder::run(AppConfig config) {
    auto app = build(std::move(config));
    if (!app) {
        return std::unexpected(app.error());
    }
    return (*app)->run();
}

} // namespace krv::shell
