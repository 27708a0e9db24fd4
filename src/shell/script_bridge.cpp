/*
 * Connects page scripts to native code. The page-world script builds a frozen window.__KRV__ with
 * core.invoke and one object per section, and sends calls as JSON text over a MessageChannel. The
 * relay, in its own world, takes the port from the handshake and forwards each call to the WebKit
 * message handler. answer parses each message, refuses pages outside the asset scheme, and routes
 * notices, operations and commands. The Responder rejects by itself if it is destroyed unanswered.
 */
#include "shell/script_bridge.hpp"

#include "shell/asset_scheme.hpp"
#include "shell/page_reply.hpp"
#include "shell/permissions.hpp"
#include "shell/window.hpp"

#include <memory>
#include <utility>

namespace krv::shell {
namespace {

// The tag of the one message by which the top frame hands the relay its port.
constexpr std::string_view handshake = "kr-veltrio-bridge-port";

// `%SECTIONS%` becomes {"section": ["operation", ...], ...}. Runs at document
// start, before any script of the page, so the port it hands over is the
// first one the relay sees.
constexpr std::string_view script_template = R"JS((() => {
  const { port1: port, port2 } = new MessageChannel();
  const send = port.postMessage.bind(port);
  const pending = new Map();
  let last = 0;
  port.onmessage = ({ data }) => {
    const call = pending.get(data.id);
    if (call === undefined) return;
    pending.delete(data.id);
    if ('reply' in data) call.resolve(data.reply);
    else call.reject(data.error);
  };
  window.postMessage('%HANDSHAKE%', '/', [port2]);
  const post = (text) => new Promise((resolve, reject) => {
    const id = ++last;
    pending.set(id, { resolve, reject });
    send({ id, text });
  });
  // Calls travel as JSON text, so arguments follow JSON's rules; those that
  // JSON cannot carry reject like any other failure.
  const call = (kind, name, args) =>
    new Promise((resolve) =>
      resolve(post(JSON.stringify({ kind, name, args: args === undefined ? {} : args })))).then(
      (reply) => {
        const envelope = JSON.parse(reply);
        if (envelope.ok) return envelope.value;
        throw envelope.error;
      },
      (error) => { throw String(error && error.message ? error.message : error); });
  const bridge = {
    core: Object.freeze({ invoke: (cmd, args) => call('command', String(cmd), args) }),
  };
  for (const [section, operations] of Object.entries(%SECTIONS%)) {
    bridge[section] = Object.freeze(Object.fromEntries(operations.map(
      (operation) => [operation, (args) => call('operation', section + '.' + operation, args)])));
  }
  Object.defineProperty(window, '__KRV__', { value: Object.freeze(bridge) });
})();)JS";

// The channel exists only in this script's world, so no frame reaches it but
// through the port of the first handshake, posted by the top frame to itself
// from its own origin (not an event made up by a script). Any other handshake
// is ignored and reported to the native side, and none reaches the page's own
// listeners.
constexpr std::string_view relay_template = R"JS((() => {
  const channel = window.webkit.messageHandlers.%CHANNEL%;
  const report = (what) =>
    channel.postMessage(JSON.stringify({ kind: 'notice', name: what })).catch(() => {});
  let port = null;
  const relay = ({ data }) => {
    const { id, text } = Object(data);
    if (typeof text !== 'string') {
      report('a call that is not text');
      return;
    }
    channel.postMessage(text).then(
      (reply) => port.postMessage({ id, reply }),
      (error) => port.postMessage({ id, error: String(error && error.message ? error.message : error) }));
  };
  window.addEventListener('message', (event) => {
    if (event.data !== '%HANDSHAKE%') return;
    event.stopImmediatePropagation();
    if (port !== null) {
      report('a second handshake');
    } else if (!event.isTrusted || event.source !== window ||
               event.origin !== window.location.origin) {
      report('a handshake not posted by the top frame to itself');
    } else if (event.ports.length !== 1) {
      report('a handshake without its port');
    } else {
      port = event.ports[0];
      port.onmessage = relay;
    }
  }, true);
})();)JS";

// Resumes the search just past the inserted value, so a value that contains the placeholder is not
// expanded again. For example, "a%X%b%X%" with the value "yy" is hit at 1, giving "ayyb%X%", then
// at 4, giving "ayybyy".
void replace(std::string& text, std::string_view placeholder, std::string_view value) {
    for (auto at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size())) {
        text.replace(at, placeholder.size(), value);
    }
}

} // namespace

ScriptBridge::ScriptBridge(const std::vector<ScriptSection>& sections,
                           const CommandHandler& command_handler, std::set<std::string> granted)
    : sections_(sections), command_handler_(command_handler), granted_(std::move(granted)) {}

std::string ScriptBridge::user_script() const {
    // Produces, for example, {"autostart":["enable","disable","isEnabled"]}. If a section name
    // appears twice, the later assignment replaces the earlier array.
    nlohmann::json names = nlohmann::json::object();
    for (const ScriptSection& section : sections_.get()) {
        auto& operations = names[section.name] = nlohmann::json::array();
        for (const ScriptOperation& operation : section.operations) {
            operations.push_back(operation.name);
        }
    }
    std::string script(script_template);
    // The handshake tag is filled in before the section names are inserted, so placeholder-like
    // text inside a name is never substituted.
    replace(script, "%HANDSHAKE%", handshake);
    replace(script, "%SECTIONS%", names.dump());
    return script;
}

// Uses no member state; the relay depends only on bridge_channel and the handshake tag.
std::string ScriptBridge::relay_script() {
    std::string script(relay_template);
    replace(script, "%CHANNEL%", bridge_channel);
    replace(script, "%HANDSHAKE%", handshake);
    return script;
}

void ScriptBridge::answer(OperationContext context, JSCValue* message,
                          WebKitScriptMessageReply* reply) const {
    // A non-string message is parsed as empty text. The responder is built before any check so
    // that every return below answers the page; it carries the call's name, or an empty name when
    // parsing failed, for its no-response rejection.
    const CharPtr text(jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr);
    auto call = parse_bridge_call(text ? text.get() : "");
    Responder respond =
        make_responder(std::make_unique<PageReply>(reply, jsc_value_get_context(message)),
                       call ? call->name : std::string());

    // Only pages served from the asset table may reach the native side.
    if (const char* uri = webkit_web_view_get_uri(context.window.web_view()); !is_asset_uri(uri)) {
        g_debug("refused a bridge call from %s", uri != nullptr ? uri : "(no page)");
        respond(rejection("the script bridge answers only the application's own pages"));
        return;
    }
    // Parse errors are reported only after the URI check, so a foreign page gets the same refusal
    // whatever it sent.
    if (!call) {
        respond(rejection(call.error()));
        return;
    }
    // Notices are the relay's reports of a refused handshake or a non-text call. They are only
    // logged and answered with null.
    if (call->kind == BridgeCall::Kind::Notice) {
        g_debug("the bridge relay ignored %s", call->name.c_str());
        respond(JsonText{"null"});
        return;
    }
    if (call->kind == BridgeCall::Kind::Operation) {
        run_operation(context, call->name, call->args, respond);
        return;
    }
    // The command handler may keep the responder and answer later. If the handler is empty or
    // declines the call while the responder is still present, the call is rejected as not found.
    Invocation invocation{std::move(call->name), std::move(call->args), std::move(respond)};
    const bool handled = command_handler_.get() && command_handler_.get()(invocation);
    if (!handled && invocation.respond) {
        invocation.respond(rejection(command_not_found(invocation.command)));
    }
}

// Matches the full dotted name: "autostart.isEnabled" matches section autostart, operation
// isEnabled, and the first match wins. The grant is checked against the operation's permission and
// the window's label before the operation runs. The result is dumped with invalid UTF-8 replaced.
void ScriptBridge::run_operation(OperationContext& context, const std::string& name,
                                 const nlohmann::json& args, Responder& respond) const {
    for (const ScriptSection& section : sections_.get()) {
        for (const ScriptOperation& operation : section.operations) {
            if (section.name + "." + operation.name != name) {
                continue;
            }
            if (auto allowed =
                    check_grant(granted_, operation.permission, name, context.window.label());
                !allowed) {
                respond(rejection(allowed.error()));
                return;
            }
            auto result = operation.run(context, args);
            respond(result ? Outcome(JsonText{result->dump(
                                 -1, ' ', false, nlohmann::json::error_handler_t::replace)})
                           : rejection(result.error()));
            return;
        }
    }
    // This is reached whenever no operation matched, including for a name with no dot.
    respond(rejection(command_not_found(name)));
}

} // namespace krv::shell
