#pragma once

// Facilities extend an application: each is initialised while the
// application is built (a failure fails the build) and may bring a section of
// operations that pages reach through the script bridge.

#include "shell/config.hpp"

#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace krv::shell {

class App;
class Window;

// The window whose page made the call, and its application.
struct OperationContext {
    App& app;
    Window& window;
};

// Gives a JSON result, or a text with which the page's promise is rejected.
using OperationResult = std::expected<nlohmann::json, std::string>;

struct ScriptOperation {
    std::string name;
    // A window's page may run the operation only if its grant holds this name.
    std::string permission;
    std::function<OperationResult(OperationContext&, const nlohmann::json& args)> run;
};

// Reached by pages as `window.__KRV__.<name>.<operation>(args)`.
struct ScriptSection {
    std::string name;
    std::vector<ScriptOperation> operations;
};

class Facility {
public:
    virtual ~Facility() = default;
    virtual std::expected<void, std::string> initialise(const AppConfig& config) = 0;
    virtual std::optional<ScriptSection> script_section() const { return std::nullopt; }
};

} // namespace krv::shell
