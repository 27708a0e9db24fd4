#pragma once

// The page's native commands, served one at a time on the exchange worker so
// that a slow service never holds up the window or the tray.

#include "app/exchange_worker.hpp"
#include "page_call/invocation.hpp"
#include "service/send_request.hpp"

#include <memory>

namespace krv::app {

page_call::CommandHandler page_commands(std::shared_ptr<ExchangeWorker> worker,
                                        service::ServiceEndpoint endpoint);

} // namespace krv::app
