#pragma once

#include <string>

namespace krv::base {

// "{system text} (os error {number})", the form every system failure takes.
// The text is the C locale's, whatever locale the desktop toolkit chose.
std::string os_error(int error);

} // namespace krv::base
