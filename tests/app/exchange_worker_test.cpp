#include "app/exchange_worker.hpp"

#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace krv::app {
namespace {

TEST(ExchangeWorker, RunsJobsOneAtATimeInOrderOffTheCallingThread) {
    std::mutex mutex;
    std::vector<int> order;
    int running = 0;
    bool overlapped = false;
    bool on_caller = false;
    // Shared with the last job, which sets it after its last use of the
    // state above: the worker may still hold the job when the test returns.
    auto done = std::make_shared<std::promise<void>>();
    const auto caller = std::this_thread::get_id();
    {
        ExchangeWorker worker;
        for (int i = 0; i < 50; ++i) {
            worker.post([&, i, done] {
                {
                    std::lock_guard lock(mutex);
                    overlapped |= ++running > 1;
                    on_caller |= std::this_thread::get_id() == caller;
                }
                std::this_thread::yield();
                {
                    std::lock_guard lock(mutex);
                    --running;
                    order.push_back(i);
                }
                if (i == 49) {
                    done->set_value();
                }
            });
        }
        done->get_future().wait();
    }
    EXPECT_FALSE(overlapped);
    EXPECT_FALSE(on_caller);
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    }
}

TEST(ExchangeWorker, DestructionNeitherWaitsForTheRunningJobNorRunsPendingOnes) {
    auto release = std::make_shared<std::promise<void>>();
    auto started = std::make_shared<std::promise<void>>();
    auto finished = std::make_shared<std::promise<void>>();
    auto pending_ran = std::make_shared<bool>(false);
    {
        ExchangeWorker worker;
        worker.post([release_done = release->get_future().share(), started, finished] {
            started->set_value();
            release_done.wait(); // a service that has not answered yet
            finished->set_value();
        });
        worker.post([pending_ran] { *pending_ran = true; });
        started->get_future().wait();
    } // would hang here if the destructor waited for the running job
    // The pending job is gone (only the test holds its flag) without having
    // run, so it never will.
    EXPECT_EQ(pending_ran.use_count(), 1);
    EXPECT_FALSE(*pending_ran);
    release->set_value();
    finished->get_future().wait();
}

} // namespace
} // namespace krv::app
