#pragma once

// Hands menu choices to the application from the main loop rather than from
// inside the toolkit's or the bus's own signal emission, so that a handler
// may destroy the tray icon (for example to quit) without pulling the menu
// out from under the code that called it.

#include "shell/tray/menu.hpp"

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

    // Delivers `id` to the handler at the main loop's next idle moment.
    void post(std::string id);

private:
    static gboolean deliver_next(gpointer self);

    MenuChoiceHandler handler_;
    std::deque<std::string> pending_;
    guint source_ = 0;
};

} // namespace krv::shell::tray
