#pragma once

// One background thread that runs jobs one at a time in the order posted:
// the page's command invocations, each a blocking exchange with the service,
// so that the window and the tray never wait for the service.

#include <functional>
#include <memory>

namespace krv::app {

class ExchangeWorker {
public:
    using Job = std::move_only_function<void()>;

    ExchangeWorker();
    // Drops the jobs not started yet and does not wait for the running one:
    // an exchange may take up to its deadline, and quitting must not.
    ~ExchangeWorker();
    ExchangeWorker(const ExchangeWorker&) = delete;
    ExchangeWorker& operator=(const ExchangeWorker&) = delete;

    void post(Job job);

private:
    struct Queue;
    std::shared_ptr<Queue> queue_;
};

} // namespace krv::app
