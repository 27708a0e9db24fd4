#pragma once

// Operations beside the program's commands: each section is an object of
// `window.__KRV__` whose operations a page may run only where its window's
// grant allows.

#include <expected>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace krv::shell {

class Window;

// The window whose page made the call (never null when a page calls).
struct OperationContext {
    Window* window;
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

} // namespace krv::shell
