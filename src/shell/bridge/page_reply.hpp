#pragma once

// The answer to one call from a page: its promise is settled on the main
// thread, exactly once.

#include "base/gobject_ptr.hpp"
#include "page_call/invocation.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <webkit2/webkit2.h>

namespace krv::shell {

class PageReply {
public:
    PageReply(WebKitScriptMessageReply* reply, JSCContext* context);

    // Main thread only. The page fulfils or rejects its promise with the
    // outcome's JSON value.
    void settle(const page_call::Outcome& outcome);

private:
    CPtr<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply_;
    GObjectPtr<JSCContext> context_;
};

// A responder that may be called on any thread, at most once: it posts the
// outcome to the main loop, which settles the reply. If it is dropped
// uncalled, the page's promise is rejected with a text naming `command`.
page_call::Responder make_responder(std::unique_ptr<PageReply> reply, std::string command);

} // namespace krv::shell
