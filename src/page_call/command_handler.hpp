#pragma once

// The command handler's type alone: code that only passes handlers along (the
// shell's configuration) names it without reading JSON's large header, which
// the invocation itself needs.

#include <functional>

namespace krv::page_call {

struct Invocation;

// Returns true when it handled the invocation (and responded); false leaves
// the responder untouched, and the shell answers with `command_not_found`.
using CommandHandler = std::function<bool(Invocation&)>;

} // namespace krv::page_call
