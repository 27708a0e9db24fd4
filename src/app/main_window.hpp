#pragma once

#include <cstdint>
#include <string_view>

namespace krv::shell {
class App;
} // namespace krv::shell

namespace krv::app {

// Shows the main window and gives it the focus, if it exists: "Apri", and
// what a second launch asks of the running copy. The token (may be empty)
// comes with the user's request, from the tray host or the launcher; the
// timestamp is the X server time of the click that asked (0 when unknown).
void show_main_window(shell::App& app, std::string_view activation_token, std::uint32_t timestamp);

} // namespace krv::app
