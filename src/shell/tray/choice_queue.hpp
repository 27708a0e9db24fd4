#pragma once

// Hands menu choices to the application from the main loop rather than from
// inside the toolkit's or the bus's own signal emission, so that a handler
// may destroy the tray icon (for example to quit) without pulling the menu
// out from under the code that called it.

#include "shell/tray/menu.hpp"

#include <cstdint>
#include <deque>
#include <glib.h>
#include <string>

namespace krv::shell::tray {

class ChoiceQueue {
public:
    explicit ChoiceQueue(MenuChoiceHandler handler) : handler_(std::move(handler)) {}
    ~ChoiceQueue();
    ChoiceQueue(const ChoiceQueue&) = delete;
    ChoiceQueue& operator=(const ChoiceQueue&) = delete;

    // Delivers `id` to the handler at the main loop's next idle moment, with
    // the click's X server time (0 when unknown) and the activation token
    // provided since the last choice, if any.
    void post(std::string id, std::uint32_t timestamp);
    // Keeps the token for the next choice; a token serves once, and a newer
    // one replaces it.
    void provide_activation_token(std::string token);

private:
    struct Pending {
        std::string id;
        std::string activation_token;
        std::uint32_t timestamp;
    };
    static gboolean deliver_next(gpointer self);

    MenuChoiceHandler handler_;
    std::string activation_token_;
    std::deque<Pending> pending_;
    guint source_ = 0;
};

} // namespace krv::shell::tray
