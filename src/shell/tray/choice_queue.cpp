/*
 * Delivers posted menu choices to the handler from a GLib idle source, one per main-loop iteration
 * and in posting order; `source_` is nonzero only while that source is attached, and the
 * destructor removes it.
 */
#include "shell/tray/choice_queue.hpp"

#include <utility>

namespace krv::shell::tray {

ChoiceQueue::~ChoiceQueue() {
    if (source_ != 0) {
        g_source_remove(source_);
    }
}

void ChoiceQueue::post(std::string id, std::uint32_t timestamp) {
    // std::exchange hands the stored token to this choice and empties it, so a token serves only
    // one choice.
    pending_.push_back({std::move(id), std::exchange(activation_token_, {}), timestamp});
    if (source_ == 0) {
        source_ = g_idle_add(&ChoiceQueue::deliver_next, this);
    }
}

void ChoiceQueue::provide_activation_token(std::string token) {
    activation_token_ = std::move(token);
}

gboolean ChoiceQueue::deliver_next(gpointer data) {
    auto* self = static_cast<ChoiceQueue*>(data);
    const Pending choice = std::move(self->pending_.front());
    self->pending_.pop_front();
    const bool more = !self->pending_.empty();
    if (!more) {
        self->source_ = 0;
    }
    // The handler may destroy the queue: nothing of `self` is used after it.
    const MenuChoiceHandler handler = self->handler_;
    if (handler) {
        handler({choice.id, choice.activation_token, choice.timestamp});
    }
    return more ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

} // namespace krv::shell::tray
