#pragma once

// The agent put together: the shell application with this program's
// configuration, the page's commands served on the exchange worker, the
// login item's page section, the setup hook, the close handler and the
// answer to activation requests. The program runs it; the benchmarks drive
// the same assembly.

#include "service/send_request.hpp"
#include "shell/application.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace krv::app {

// `on_shown` (may be empty) hears whenever the window is shown (true) or
// hidden (false).
std::expected<std::unique_ptr<shell::App>, std::string>
assemble_agent(bool start_minimised, service::ServiceEndpoint endpoint,
               std::function<void(bool shown)> on_shown = {});

} // namespace krv::app
