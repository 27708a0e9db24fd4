/*
 * The worker object and its detached thread share the queue. The thread sleeps until jobs arrive
 * or stopping is set, then takes jobs front-first. It runs each job outside the lock, so post
 * never waits on a running exchange.
 */
#include "app/exchange_worker.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace krv::app {

struct ExchangeWorker::Queue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Job> jobs;
    bool stopping = false;
};

ExchangeWorker::ExchangeWorker() : queue_(std::make_shared<Queue>()) {
    // The thread shares the queue, so it may outlive this object.
    std::thread([queue = queue_] {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(queue->mutex);
                queue->ready.wait(lock, [&] { return queue->stopping || !queue->jobs.empty(); });
                // Stopping wins over pending jobs. The destructor has already swapped those jobs
                // out, so they are destroyed on its thread and never run.
                if (queue->stopping) {
                    return;
                }
                job = std::move(queue->jobs.front());
                queue->jobs.pop_front();
            }
            job();
        }
    }).detach();
}

ExchangeWorker::~ExchangeWorker() {
    std::deque<Job> dropped;
    {
        std::lock_guard lock(queue_->mutex);
        queue_->stopping = true;
        dropped.swap(queue_->jobs);
    }
    queue_->ready.notify_one();
}

void ExchangeWorker::post(Job job) {
    {
        std::lock_guard lock(queue_->mutex);
        queue_->jobs.push_back(std::move(job));
    }
    queue_->ready.notify_one();
}

} // namespace krv::app
