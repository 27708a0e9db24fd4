/*
 * Wraps a LoginItem as a shell facility and exposes it to page scripts. initialise must run first:
 * it prepares the item from the application's name and icon, using the arguments given at
 * construction, and stores it in item_. Until then, enable, disable and is_enabled fail with the
 * not_prepared text. script_section maps its three operations onto those methods.
 */
#include "shell/login_item/login_item_facility.hpp"

namespace krv::shell {
namespace {

const std::string not_prepared = "the login item is not prepared";

} // namespace

LoginItemFacility::LoginItemFacility(std::vector<std::string> args) : args_(std::move(args)) {}

std::expected<void, std::string> LoginItemFacility::initialise(const AppConfig& config) {
    // On failure, item_ is left untouched.
    auto item = LoginItem::prepare(config.identity.name, args_, config.icon_name);
    if (!item) {
        return std::unexpected(item.error());
    }
    item_ = std::move(*item);
    return {};
}

std::optional<ScriptSection> LoginItemFacility::script_section() const {
    // Turns a void outcome into an operation result. An error passes through as the rejection
    // text, and success becomes nullptr, which the page receives as JSON null.
    const auto done = [](std::expected<void, std::string> outcome) -> OperationResult {
        if (!outcome) {
            return std::unexpected(outcome.error());
        }
        return nullptr;
    };
    return ScriptSection{
        "autostart",
        {
            {"enable", "autostart:allow-enable",
             [this, done](OperationContext&, const nlohmann::json&) { return done(enable()); }},
            {"disable", "autostart:allow-disable",
             [this, done](OperationContext&, const nlohmann::json&) { return done(disable()); }},
            {"isEnabled", "autostart:allow-is-enabled",
             [this](OperationContext&, const nlohmann::json&) -> OperationResult {
                 const auto enabled = is_enabled();
                 if (!enabled) {
                     return std::unexpected(enabled.error());
                 }
                 // The boolean itself becomes the operation's value, so the page receives true or
                 // false.
                 return *enabled;
             }},
        },
    };
}

std::expected<void, std::string> LoginItemFacility::enable() const {
    return item_ ? item_->enable() : std::unexpected(not_prepared);
}

std::expected<void, std::string> LoginItemFacility::disable() const {
    return item_ ? item_->disable() : std::unexpected(not_prepared);
}

std::expected<bool, std::string> LoginItemFacility::is_enabled() const {
    return item_ ? item_->is_enabled() : std::unexpected(not_prepared);
}

} // namespace krv::shell
