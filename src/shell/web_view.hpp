#pragma once

// A web view that stays on the application's own pages: navigation to any
// other scheme and every request for a new window are refused.

#include <webkit2/webkit2.h>

namespace krv::shell {

// A new, floating web view of `context` using `content`.
WebKitWebView* new_web_view(WebKitWebContext* context, WebKitUserContentManager* content);

} // namespace krv::shell
