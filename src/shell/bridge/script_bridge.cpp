#include "shell/bridge/script_bridge.hpp"

#include "shell/bridge/page_reply.hpp"
#include "shell/bridge/permissions.hpp"
#include "shell/window/asset_scheme.hpp"
#include "shell/window/window.hpp"

#include <memory>
#include <utility>

namespace krv::shell {
namespace {

// The type of the one event by which the top frame hands the relay the
// element that carries its calls, and of the one by which the relay, when it
// starts second, asks for it.
constexpr std::string_view handshake = "kr-veltrio-bridge-line";
constexpr std::string_view relay_ready = "kr-veltrio-bridge-ready";

// `%SECTIONS%` becomes {"section": ["operation", ...], ...}. Runs at document
// start, before any script of the page. Calls and answers travel as events on
// an element that belongs to no document, which only this script and the
// relay hold: both worlds share the page's DOM, and an event stays inside the
// web process (a MessagePort's every message takes a round through another
// process of the engine, which on an idle page doubled the wakeups). Which
// of the two scripts WebKit runs first is not said: the relay asks for the
// element when it comes second.
constexpr std::string_view script_template = R"JS((() => {
  const line = document.createElement('span');
  const pending = new Map();
  let last = 0;
  line.addEventListener('answer', ({ detail }) => {
    const call = pending.get(detail.id);
    if (call === undefined) return;
    pending.delete(detail.id);
    if ('reply' in detail) call.resolve(detail.reply);
    else call.reject(detail.error);
  });
  const offer = () => window.dispatchEvent(new FocusEvent('%HANDSHAKE%', { relatedTarget: line }));
  window.addEventListener('%READY%', offer, true);
  line.addEventListener('accepted', () => window.removeEventListener('%READY%', offer, true),
                        { once: true });
  offer();
  const post = (text) => new Promise((resolve, reject) => {
    const id = ++last;
    pending.set(id, { resolve, reject });
    line.dispatchEvent(new CustomEvent('call', { detail: { id, text } }));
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
// through the element of the first handshake, which the top frame's bridge
// makes at document start, before any script of the page (and so before any
// frame) exists. Any other handshake is ignored and reported to the native
// side, and none reaches the page's own listeners.
constexpr std::string_view relay_template = R"JS((() => {
  const channel = window.webkit.messageHandlers.%CHANNEL%;
  const report = (what) =>
    channel.postMessage(JSON.stringify({ kind: 'notice', name: what })).catch(() => {});
  let line = null;
  const answer = (detail) => line.dispatchEvent(new CustomEvent('answer', { detail }));
  const relay = ({ detail }) => {
    const { id, text } = Object(detail);
    if (typeof text !== 'string') {
      report('a call that is not text');
      return;
    }
    channel.postMessage(text).then(
      (reply) => answer({ id, reply }),
      (error) => answer({ id, error: String(error && error.message ? error.message : error) }));
  };
  window.addEventListener('%HANDSHAKE%', (event) => {
    event.stopImmediatePropagation();
    const offered = event.relatedTarget;
    if (line !== null) {
      report('a second handshake');
    } else if (!(offered instanceof Element) || offered.isConnected) {
      report('a handshake without its element');
    } else {
      line = offered;
      line.addEventListener('call', relay);
      line.dispatchEvent(new Event('accepted'));
    }
  }, true);
  window.dispatchEvent(new Event('%READY%'));
})();)JS";

void replace(std::string& text, std::string_view placeholder, std::string_view value) {
    for (auto at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size())) {
        text.replace(at, placeholder.size(), value);
    }
}

} // namespace

ScriptBridge::ScriptBridge(const std::vector<ScriptSection>& sections,
                           const page_call::CommandHandler& command_handler,
                           std::set<std::string> granted)
    : sections_(sections), command_handler_(command_handler), granted_(std::move(granted)) {}

std::string ScriptBridge::user_script() const {
    nlohmann::json names = nlohmann::json::object();
    for (const ScriptSection& section : sections_.get()) {
        auto& operations = names[section.name] = nlohmann::json::array();
        for (const ScriptOperation& operation : section.operations) {
            operations.push_back(operation.name);
        }
    }
    std::string script(script_template);
    replace(script, "%HANDSHAKE%", handshake);
    replace(script, "%READY%", relay_ready);
    replace(script, "%SECTIONS%", names.dump());
    return script;
}

std::string ScriptBridge::relay_script() {
    std::string script(relay_template);
    replace(script, "%CHANNEL%", bridge_channel);
    replace(script, "%HANDSHAKE%", handshake);
    replace(script, "%READY%", relay_ready);
    return script;
}

void ScriptBridge::answer(OperationContext context, JSCValue* message,
                          WebKitScriptMessageReply* reply) const {
    const CharPtr text(jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr);
    auto call = page_call::parse_bridge_call(text ? text.get() : "");
    page_call::Responder respond =
        make_responder(std::make_unique<PageReply>(reply, jsc_value_get_context(message)),
                       call ? call->name : std::string());

    // Only pages served from the asset table may reach the native side.
    if (const char* uri = webkit_web_view_get_uri(context.window->web_view()); !is_asset_uri(uri)) {
        g_debug("refused a bridge call from %s", uri != nullptr ? uri : "(no page)");
        respond(page_call::rejection("the script bridge answers only the application's own pages"));
        return;
    }
    if (!call) {
        respond(page_call::rejection(call.error()));
        return;
    }
    if (call->kind == page_call::BridgeCall::Kind::Notice) {
        g_debug("the bridge relay ignored %s", call->name.c_str());
        respond(page_call::JsonText{"null"});
        return;
    }
    if (call->kind == page_call::BridgeCall::Kind::Operation) {
        run_operation(context, call->name, call->args, respond);
        return;
    }
    page_call::Invocation invocation{std::move(call->name), std::move(call->args),
                                     std::move(respond)};
    const bool handled = command_handler_.get() && command_handler_.get()(invocation);
    if (!handled && invocation.respond) {
        invocation.respond(page_call::rejection(page_call::command_not_found(invocation.command)));
    }
}

void ScriptBridge::run_operation(OperationContext& context, const std::string& name,
                                 const nlohmann::json& args, page_call::Responder& respond) const {
    for (const ScriptSection& section : sections_.get()) {
        for (const ScriptOperation& operation : section.operations) {
            if (section.name + "." + operation.name != name) {
                continue;
            }
            if (auto allowed =
                    check_grant(granted_, operation.permission, name, context.window->label());
                !allowed) {
                respond(page_call::rejection(allowed.error()));
                return;
            }
            auto result = operation.run(context, args);
            respond(result ? page_call::Outcome(page_call::JsonText{result->dump(
                                 -1, ' ', false, nlohmann::json::error_handler_t::replace)})
                           : page_call::rejection(result.error()));
            return;
        }
    }
    respond(page_call::rejection(page_call::command_not_found(name)));
}

} // namespace krv::shell
