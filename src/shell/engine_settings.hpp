#pragma once

// What the web engine may spend on the application's pages, all in one place.
// The pages are small, mostly still, and run a little script every few
// seconds: they need neither a JIT nor large caches, and the engine's
// processes may hand memory back long before the machine runs short.

#include "base/gobject_ptr.hpp"

#include <webkit2/webkit2.h>

namespace krv::shell {

// Sets the environment that WebKit's web and network processes start with,
// and this process's own allocator limits. Call first in main, before any
// thread starts: the environment is not safe to change while others read it.
// A variable the user has already set keeps the user's value, except those
// that would open the web inspector to other users: they are removed.
void limit_engine_environment();

// Hands the free pages of this process's heap back to the system. Start-up
// (the toolkit's theme, D-Bus introspection, the tray's look-ups) frees much
// of what it allocated, in pages that malloc would otherwise keep dirty.
void release_free_heap_pages();

// An ephemeral web context whose web and network processes release memory at
// low footprints. Call before any web process starts.
GObjectPtr<WebKitWebContext> new_lean_web_context();

} // namespace krv::shell
