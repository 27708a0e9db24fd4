#include "shell/page_reply.hpp"

#include <utility>

namespace krv::shell {
namespace {

// The page's bridge script unwraps this envelope: one string, so that a
// rejection reaches the page as the plain value it was, not as an Error.
std::string envelope(const Outcome& outcome) {
    const JsonText& value = outcome ? *outcome : outcome.error();
    if (!nlohmann::json::accept(value.text)) {
        return envelope(rejection("the command's outcome is not valid JSON"));
    }
    return std::string(outcome ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)") +
           value.text + "}";
}

struct Delivery {
    std::unique_ptr<PageReply> reply;
    Outcome outcome;
};

// Always through an idle source, never inline: the caller may be any
// thread, even one that could momentarily acquire the main context.
void post(std::unique_ptr<PageReply> reply, Outcome outcome) {
    auto delivery = std::make_unique<Delivery>(std::move(reply), std::move(outcome));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) {
            auto* delivery = static_cast<Delivery*>(data);
            delivery->reply->settle(delivery->outcome);
            return G_SOURCE_REMOVE;
        },
        delivery.release(),
        [](gpointer data) { std::unique_ptr<Delivery>(static_cast<Delivery*>(data)); });
}

class PostingResponder {
public:
    PostingResponder(std::unique_ptr<PageReply> reply, std::string command)
        : reply_(std::move(reply)), command_(std::move(command)) {}
    PostingResponder(PostingResponder&&) = default;
    PostingResponder& operator=(PostingResponder&&) = delete;
    ~PostingResponder() {
        if (reply_) {
            post(std::move(reply_), rejection("command `" + command_ + "` gave no response"));
        }
    }

    void operator()(Outcome outcome) {
        if (reply_) {
            post(std::move(reply_), std::move(outcome));
        }
    }

private:
    std::unique_ptr<PageReply> reply_;
    std::string command_;
};

} // namespace

PageReply::PageReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)),
      context_(static_cast<JSCContext*>(g_object_ref(context))) {}

void PageReply::settle(const Outcome& outcome) {
    const auto value = adopt(jsc_value_new_string(context_.get(), envelope(outcome).c_str()));
    webkit_script_message_reply_return_value(reply_.get(), value.get());
}

Outcome rejection(std::string_view text) {
    return std::unexpected(
        JsonText{nlohmann::json(std::string(text))
                     .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
}

Responder make_responder(std::unique_ptr<PageReply> reply, std::string command) {
    return PostingResponder(std::move(reply), std::move(command));
}

} // namespace krv::shell
