#pragma once

// Hands work to the main loop.

#include <functional>

namespace krv::base {

// Runs `task` once on the main loop, never inline, from any thread. The task,
// and whatever it owns, is destroyed after it ran, or with the main context
// if it never does.
void post_to_main_loop(std::move_only_function<void()> task);

} // namespace krv::base
