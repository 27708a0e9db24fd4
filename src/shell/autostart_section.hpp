#pragma once

// Start at login, for the program and its page: the login item, and the
// script section `autostart` that offers it to pages (`enable`, `disable` and
// `isEnabled`, each under its own permission, which no default grant holds).

#include "shell/bridge/script_section.hpp"
#include "shell/login_item/login_item.hpp"

#include <memory>

namespace krv::shell {

ScriptSection autostart_section(std::shared_ptr<const LoginItem> item);

} // namespace krv::shell
