// One `stato` round trip as the control panel sees it: the agent's own page,
// bridge and command set, against whatever service listens on the usual
// socket (the simulator, in the footprint bench). Runs the calls from inside
// the page, invoke to promise settled, and prints each in milliseconds as one
// JSON object: for `stato` and for a call that ends in the shell, the samples
// and the mean of the whole run.
//
//   stato_roundtrip [CALLS]

#include "app/agent.hpp"
#include "shell/engine_settings.hpp"

#include <cstdio>
#include <optional>
#include <string>

namespace {

// The page's clock may be coarsened (to a millisecond, in WebKitGTK); the
// mean over a whole run is not. `app.getVersion` crosses the same bridge
// without the worker or the service: the bridge's own share.
constexpr char script_template[] = R"JS(
  const measure = async (call) => {
    for (let i = 0; i < 20; ++i) await call();
    const samples = [];
    const start = performance.now();
    for (let i = 0; i < calls; ++i) {
      const t = performance.now();
      await call();
      samples.push(performance.now() - t);
    }
    return { samples, mean: (performance.now() - start) / calls };
  };
  return JSON.stringify({
    stato: await measure(() => __KRV__.core.invoke('stato')),
    bridge: await measure(() => __KRV__.app.getVersion()),
  });
)JS";

} // namespace

int main(int argc, char** argv) {
    using namespace krv;
    // The engine as the agent runs it.
    shell::limit_engine_environment();
    const int calls = argc > 1 ? std::stoi(argv[1]) : 1000;
    // Built, not run: the window stays hidden and no tray icon is made.
    auto built = app::assemble_agent(true, service::default_endpoint());
    if (!built) {
        std::fprintf(stderr, "stato_roundtrip: %s\n", built.error().c_str());
        return 1;
    }
    WebKitWebView* view = (*built)->window()->web_view();
    while (webkit_web_view_is_loading(view)) {
        g_main_context_iteration(nullptr, TRUE);
    }

    std::optional<std::string> result;
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "calls", "i", calls);
    webkit_web_view_call_async_javascript_function(
        view, script_template, -1, g_variant_dict_end(&arguments), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* outcome, gpointer data) {
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), outcome, &error);
            auto& result = *static_cast<std::optional<std::string>*>(data);
            if (value == nullptr) {
                result = std::string("error: ") + error->message;
                g_error_free(error);
                return;
            }
            char* text = jsc_value_to_string(value);
            result = text;
            g_free(text);
            g_object_unref(value);
        },
        &result);
    while (!result) {
        g_main_context_iteration(nullptr, TRUE);
    }
    std::printf("%s\n", result->c_str());
    return result->starts_with("error: ") ? 1 : 0;
}
