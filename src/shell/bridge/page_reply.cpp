#include "shell/bridge/page_reply.hpp"

#include "base/main_loop.hpp"

#include <chrono>
#include <utility>

namespace krv::shell {
namespace {

// The page's bridge script unwraps this envelope: one string, so that a
// rejection reaches the page as the plain value it was, not as an Error.
std::string envelope(const page_call::Outcome& outcome) {
    const page_call::JsonText& value = outcome ? *outcome : outcome.error();
    if (!nlohmann::json::accept(value.text)) {
        g_debug("a command's outcome is not valid JSON: %s", value.text.c_str());
        return envelope(page_call::rejection("the command's outcome is not valid JSON"));
    }
    return std::string(outcome ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)") +
           value.text + "}";
}

class PostingResponder {
public:
    PostingResponder(std::unique_ptr<PageReply> reply, std::string command)
        : reply_(std::move(reply)), command_(std::move(command)) {}
    PostingResponder(PostingResponder&&) = default;
    PostingResponder& operator=(PostingResponder&&) = delete;
    ~PostingResponder() {
        if (reply_) {
            g_debug("command `%s` gave no response", command_.c_str());
            post(page_call::rejection("command `" + command_ + "` gave no response"));
        }
    }

    void operator()(page_call::Outcome outcome) {
        if (reply_) {
            post(std::move(outcome));
        }
    }

private:
    using Clock = std::chrono::steady_clock;

    // Always through the main loop, never inline: the caller may be any
    // thread, even one that could momentarily acquire the main context.
    void post(page_call::Outcome outcome) {
        base::post_to_main_loop([reply = std::move(reply_), outcome = std::move(outcome),
                                 command = command_, asked = asked_] {
            reply->settle(outcome);
            // How long the page waited, as the page sees it.
            const auto waited =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
            g_debug("call `%s` %s after %lld ms", command.c_str(),
                    outcome ? "fulfilled" : "rejected", static_cast<long long>(waited.count()));
        });
    }

    std::unique_ptr<PageReply> reply_;
    std::string command_;
    Clock::time_point asked_ = Clock::now();
};

} // namespace

PageReply::PageReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)),
      context_(static_cast<JSCContext*>(g_object_ref(context))) {}

void PageReply::settle(const page_call::Outcome& outcome) {
    const auto value = adopt(jsc_value_new_string(context_.get(), envelope(outcome).c_str()));
    webkit_script_message_reply_return_value(reply_.get(), value.get());
}

page_call::Responder make_responder(std::unique_ptr<PageReply> reply, std::string command) {
    return PostingResponder(std::move(reply), std::move(command));
}

} // namespace krv::shell
