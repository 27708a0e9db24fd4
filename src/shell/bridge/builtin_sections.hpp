#pragma once

// The shell's own script-bridge sections: `app` (identity queries) and
// `window` (queries of the calling window, and changes to it).

#include "shell/bridge/script_section.hpp"

#include <vector>

namespace krv::shell {

std::vector<ScriptSection> builtin_sections();

} // namespace krv::shell
