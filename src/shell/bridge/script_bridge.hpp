#pragma once

// The page's only way to the native side: the global `window.__KRV__` with
// `core.invoke(cmd, args)` for the program's commands and one object per
// section of operations. Every call returns a promise, fulfilled with a JSON
// value or rejected with a string.

#include "page_call/bridge_call.hpp"
#include "page_call/invocation.hpp"
#include "shell/bridge/script_section.hpp"

#include <functional>
#include <set>
#include <string>
#include <vector>
#include <webkit2/webkit2.h>

namespace krv::shell {

// Name of the script message channel the bridge's calls reach the native
// side by. It exists only in `bridge_world`, a script world of the shell's
// own that no script of the page (in any frame) can see.
inline constexpr char bridge_channel[] = "krv";
inline constexpr char bridge_world[] = "kr-veltrio-bridge";

class ScriptBridge {
public:
    ScriptBridge(const std::vector<ScriptSection>& sections,
                 const page_call::CommandHandler& command_handler, std::set<std::string> granted);

    // Source of the script that defines `window.__KRV__` in the page's top
    // frame. It hands the relay an element of its own at once and sends every
    // call as an event on it.
    std::string user_script() const;

    // Source of the relay, run in `bridge_world` of the same top frame: it
    // takes the one element the top frame hands it and passes calls and
    // answers between that element and the channel.
    static std::string relay_script();

    // Answers one message posted by the page shown in `context.window`.
    // Calls the command handler or the operation on this (the main) thread.
    void answer(OperationContext context, JSCValue* message, WebKitScriptMessageReply* reply) const;

private:
    void run_operation(OperationContext& context, const std::string& name,
                       const nlohmann::json& args, page_call::Responder& respond) const;

    std::reference_wrapper<const std::vector<ScriptSection>> sections_;
    std::reference_wrapper<const page_call::CommandHandler> command_handler_;
    std::set<std::string> granted_;
};

} // namespace krv::shell
