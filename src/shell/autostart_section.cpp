/*
 * Offers a shared login item to pages as the `autostart` section. Each of its three operations
 * calls the item and turns the result into the page's answer. Every lambda holds its own copy of
 * the shared pointer, so the item lives as long as the section does.
 */
#include "shell/autostart_section.hpp"

#include <nlohmann/json.hpp>

namespace krv::shell {

ScriptSection autostart_section(std::shared_ptr<const LoginItem> item) {
    const auto done = [](std::expected<void, std::string> outcome) -> OperationResult {
        if (!outcome) {
            return std::unexpected(outcome.error());
        }
        // Success carries no value, so the page receives JSON null.
        return nullptr;
    };
    return ScriptSection{
        "autostart",
        {
            {"enable", "autostart:allow-enable",
             [item, done](OperationContext&, const nlohmann::json&) {
                 return done(item->enable());
             }},
            {"disable", "autostart:allow-disable",
             [item, done](OperationContext&, const nlohmann::json&) {
                 return done(item->disable());
             }},
            {"isEnabled", "autostart:allow-is-enabled",
             [item](OperationContext&, const nlohmann::json&) -> OperationResult {
                 const auto enabled = item->is_enabled();
                 if (!enabled) {
                     return std::unexpected(enabled.error());
                 }
                 // The boolean reaches the page as a JSON true or false.
                 return *enabled;
             }},
        },
    };
}

} // namespace krv::shell
