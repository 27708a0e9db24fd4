#pragma once

// The script bridge's `window` section: queries of the calling window, and
// changes to it.

#include "shell/bridge/script_section.hpp"

namespace krv::shell {

ScriptSection window_section();

} // namespace krv::shell
