#pragma once

// A web view that stays on the application's own pages: navigation to any
// other scheme and every request for a new window are refused. When its web
// process ends, the page is loaded again.

#include <chrono>
#include <optional>
#include <string>
#include <webkit2/webkit2.h>

namespace krv::shell {

// A new, floating web view of `context` using `content`.
WebKitWebView* new_web_view(WebKitWebContext* context, WebKitUserContentManager* content);

// The pages come from the asset scheme and need no network: every request of
// `context` that would leave the machine fails instead.
void keep_off_the_network(WebKitWebContext* context);

// The pause before loading a page again after its web process ended: none
// the first time, then doubling from `first_pause` up to `longest_pause`,
// so that a page whose process dies at every load does not spin. A page that
// stayed up for `settled` since its last load starts over at no pause.
class RestartPauses {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds first_pause{500};
    static constexpr std::chrono::milliseconds longest_pause{60'000};
    static constexpr std::chrono::milliseconds settled{120'000};

    RestartPauses() = default;
    // Carries on after a load at `since` that followed a pause of `previous`.
    RestartPauses(std::chrono::milliseconds previous, Clock::time_point since)
        : last_load_(since), pause_(previous) {}

    // The pause for a process that ended at `now`.
    std::chrono::milliseconds next(Clock::time_point now);

private:
    std::optional<Clock::time_point> last_load_;
    std::chrono::milliseconds pause_{0};
};

// Loads `uri` in `view` again whenever its web process ends (a crash, the
// system's memory pressure, a kill): without a process the view only shows
// its last frame and runs no script. The page starts afresh, as at any load.
class PageRestart {
public:
    PageRestart(WebKitWebView* view, std::string uri);
    ~PageRestart();
    PageRestart(const PageRestart&) = delete;
    PageRestart& operator=(const PageRestart&) = delete;

private:
    static void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                              gpointer self);
    static gboolean on_pause_over(gpointer self);

    WebKitWebView* view_;
    std::string uri_;
    RestartPauses pauses_;
    guint timer_ = 0;
};

} // namespace krv::shell
