/*
 * Hands a task to a one-shot GLib idle source that owns it.
 */
#include "base/main_loop.hpp"

#include <glib.h>
#include <memory>

namespace krv::base {

void post_to_main_loop(std::move_only_function<void()> task) {
    using Task = std::move_only_function<void()>;
    // The task moves to the heap, and GLib holds the pointer; the destroy notifier wraps it in a
    // unique_ptr again to delete it.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) {
            (*static_cast<Task*>(data))();
            // Returning G_SOURCE_REMOVE makes the source run only once.
            return G_SOURCE_REMOVE;
        },
        std::make_unique<Task>(std::move(task)).release(),
        [](gpointer data) { std::unique_ptr<Task>(static_cast<Task*>(data)); });
}

} // namespace krv::base
