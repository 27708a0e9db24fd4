/*
 * Builds the application's web views, keeps them on its own pages and off the network, and reloads
 * a page whose web process ended. decide_policy lets a navigation through only to an asset URI and
 * refuses every new window; other decision types go to WebKit's default handling. PageRestart
 * listens for web-process-terminated, asks RestartPauses how long to wait and reloads the page
 * from a one-shot timer. While that timer is pending, further terminations are ignored.
 */
#include "shell/window/web_view.hpp"

#include "base/gobject_ptr.hpp"
#include "shell/window/asset_scheme.hpp"

#include <algorithm>
#include <utility>

namespace krv::shell {
namespace {

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        g_debug("refused to open a new window");
        webkit_policy_decision_ignore(decision);
        // TRUE tells WebKit the decision has been taken here.
        return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (is_asset_uri(uri)) {
            webkit_policy_decision_use(decision);
        } else {
            g_debug("refused to navigate to %s", uri != nullptr ? uri : "(none)");
            webkit_policy_decision_ignore(decision);
        }
        return TRUE;
    }
    default:
        // FALSE leaves any other decision, such as a response, to WebKit's default handling.
        return FALSE;
    }
}

const char* termination_reason(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
        return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
        return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
        return "was ended by the application";
    }
    // Reached for a reason value outside the three named ones.
    return "ended";
}

} // namespace

// Navigations and new windows elsewhere are refused, but WebKit may open a
// connection ahead of that decision (to have it ready), and a scheme other
// than ours could still be fetched: a proxy on loopback port 0, where no
// listener can exist, makes every such request fail at once on this machine.
void keep_off_the_network(WebKitWebContext* context) {
    const CPtr<WebKitNetworkProxySettings, webkit_network_proxy_settings_free> nowhere(
        webkit_network_proxy_settings_new("http://127.0.0.1:0", nullptr));
    webkit_website_data_manager_set_network_proxy_settings(
        webkit_web_context_get_website_data_manager(context), WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
        nowhere.get());
}

WebKitWebView* new_web_view(WebKitWebContext* context, WebKitUserContentManager* content) {
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", content, nullptr));
    // No user data: decide_policy needs nothing beyond its arguments.
    g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
    return view;
}

// Example: the first termination has no last load, so the pause is 0 and last_load_ = now. A death
// 1 s later is within `settled`, so the pause is clamp(0*2, 500, 60000) = 500 ms. The next is 1000
// ms, then 2000 ms, up to 60000 ms. last_load_ holds when the reload happens, so a page that stays
// up 120 s after it starts over at 0.
std::chrono::milliseconds RestartPauses::next(Clock::time_point now) {
    if (!last_load_ || now - *last_load_ >= settled) {
        pause_ = std::chrono::milliseconds(0);
    } else {
        pause_ = std::clamp(pause_ * 2, first_pause, longest_pause);
    }
    last_load_ = now + pause_;
    return pause_;
}

PageRestart::PageRestart(WebKitWebView* view, std::string uri) : view_(view), uri_(std::move(uri)) {
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_terminated), this);
}

PageRestart::~PageRestart() {
    if (timer_ != 0) {
        // Removes a pending reload, whose callback would otherwise reach a destroyed restart.
        g_source_remove(timer_);
    }
    g_signal_handlers_disconnect_by_data(view_, this);
}

void PageRestart::on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                gpointer self) {
    auto& restart = *static_cast<PageRestart*>(self);
    // While a reload waits, another termination neither adds a second timer nor doubles the pause.
    if (restart.timer_ != 0) {
        return;
    }
    const auto pause = restart.pauses_.next(RestartPauses::Clock::now());
    g_warning("the web process of %s %s; loading the page again in %lld ms", restart.uri_.c_str(),
              termination_reason(reason), static_cast<long long>(pause.count()));
    // Even a pause of 0 goes through the main loop, so the load never starts inside the signal
    // handler.
    restart.timer_ = g_timeout_add(static_cast<guint>(pause.count()), on_pause_over, self);
}

gboolean PageRestart::on_pause_over(gpointer self) {
    auto& restart = *static_cast<PageRestart*>(self);
    // Cleared before loading, so a process that ends at this load schedules a new reload.
    restart.timer_ = 0;
    webkit_web_view_load_uri(restart.view_, restart.uri_.c_str());
    return G_SOURCE_REMOVE;
}

} // namespace krv::shell
