#include "app/page_commands.hpp"

#include "commands/command_set.hpp"

namespace krv::app {

page_call::CommandHandler page_commands(std::shared_ptr<ExchangeWorker> worker,
                                        service::ServiceEndpoint endpoint) {
    auto dispatch = commands::make_dispatcher(
        [endpoint = std::move(endpoint)](const protocol::Request& request) {
            return service::send_request(request, endpoint);
        });
    return [worker = std::move(worker), dispatch](page_call::Invocation& invocation) {
        if (!commands::is_command(invocation.command)) {
            return false; // the shell answers with its command-not-found text
        }
        worker->post([dispatch, invocation = std::move(invocation)]() mutable {
            dispatch(invocation); // responds from this thread; the shell hands it back
        });
        return true;
    };
}

} // namespace krv::app
