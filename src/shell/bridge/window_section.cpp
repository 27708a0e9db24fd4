/*
 * Builds the bridge's `window` section: six operations that each act on the page's own window
 * through `context.window`. The three queries need only `window:default`, while each change
 * (resize, announce, close) needs its own permission name. Changes return JSON null, and a bad
 * argument becomes the text the page's promise is rejected with.
 */
#include "shell/bridge/window_section.hpp"

#include "shell/window/window.hpp"

#include <nlohmann/json.hpp>

namespace krv::shell {
namespace {

// Fails, naming both `key` and `operation`, when the key is missing, not an integer, or outside 1
// to 1,000,000. The upper bound keeps `get<int>()` from overflowing. For example, a width of 0 or
// 2,000,000 is rejected, while 800 returns 800.
std::expected<int, std::string> positive_integer(const nlohmann::json& args, const char* key,
                                                 std::string_view operation) {
    const auto value = args.find(key);
    if (value == args.end() || !value->is_number_integer() || value->get<long long>() <= 0 ||
        value->get<long long>() > 1'000'000) {
        return std::unexpected("invalid argument `" + std::string(key) + "` for command `" +
                               std::string(operation) + "`: a positive integer is required");
    }
    return value->get<int>();
}

} // namespace

ScriptSection window_section() {
    return {
        "window",
        {
            {"isVisible", "window:default",
             [](OperationContext& context, const nlohmann::json&) -> OperationResult {
                 return context.window->is_visible();
             }},
            {"innerSize", "window:default",
             [](OperationContext& context, const nlohmann::json&) -> OperationResult {
                 const Size size = context.window->inner_size();
                 return nlohmann::json{{"width", size.width}, {"height", size.height}};
             }},
            {"title", "window:default",
             [](OperationContext& context, const nlohmann::json&) -> OperationResult {
                 return context.window->title();
             }},
            {"setSize", "window:allow-set-size",
             [](OperationContext& context, const nlohmann::json& args) -> OperationResult {
                 const auto width = positive_integer(args, "width", "window.setSize");
                 const auto height = positive_integer(args, "height", "window.setSize");
                 // Both arguments are read before either is reported. When both are bad, only the
                 // width's error reaches the page.
                 if (!width || !height) {
                     return std::unexpected(!width ? width.error() : height.error());
                 }
                 context.window->set_size({*width, *height});
                 // nullptr becomes JSON null, so the page's promise fulfils with null once the
                 // resize has been requested.
                 return nullptr;
             }},
            {"announce", "window:allow-announce",
             [](OperationContext& context, const nlohmann::json& args) -> OperationResult {
                 const auto text = args.find("text");
                 // A number or a missing `text` is rejected here rather than converted, so
                 // `get<std::string>()` below cannot throw.
                 if (text == args.end() || !text->is_string()) {
                     return std::unexpected(
                         "invalid argument `text` for command `window.announce`: a string is "
                         "required");
                 }
                 context.window->announce(text->get<std::string>());
                 return nullptr;
             }},
            {"close", "window:allow-close",
             [](OperationContext& context, const nlohmann::json&) -> OperationResult {
                 context.window->close();
                 return nullptr;
             }},
        },
    };
}

} // namespace krv::shell
