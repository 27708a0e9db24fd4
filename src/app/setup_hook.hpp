#pragma once

#include "shell/application.hpp"
#include "shell/autostart_section.hpp"

#include <memory>

namespace krv::app {

// Run once by the shell after it has created the (hidden) main window:
// registers the start at login, puts the icon in the tray, then shows the
// window unless the program was started minimised.
shell::SetupHook setup_hook(std::shared_ptr<const shell::LoginItem> login_item,
                            bool start_minimised);

} // namespace krv::app
