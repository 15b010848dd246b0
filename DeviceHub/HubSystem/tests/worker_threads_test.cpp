// Tests of the worker threads that the commands' per-image and per-camera work runs on.
#include "hubsystem/qor_system/processing/worker_threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace {

using veredodiz::WorkerThreads;
using namespace std::chrono_literals;

// Posts `n` jobs that each wait until all `n` have started: they finish only when they run side by side.
// Returns the threads they ran on.
std::set<std::thread::id> RunTogether(int n) {
    std::mutex mutex;
    std::condition_variable cv;
    int started = 0;
    std::set<std::thread::id> ids;
    std::vector<std::future<bool>> jobs;
    for (int i = 0; i < n; ++i) {
        jobs.push_back(WorkerThreads::Instance().Async([&] {
            std::unique_lock<std::mutex> lock(mutex);
            ids.insert(std::this_thread::get_id());
            ++started;
            cv.notify_all();
            return cv.wait_for(lock, 20s, [&] { return started == n; });
        }));
    }
    for (auto& job : jobs) EXPECT_TRUE(job.get()) << "a job waited in vain for the others";
    return ids;
}

TEST(WorkerThreads, JobsPostedTogetherRunSideBySideOnThreadsThatStay) {
    const auto first = RunTogether(6);
    EXPECT_EQ(first.size(), 6U);
    EXPECT_EQ(first.count(std::this_thread::get_id()), 0U);
    const std::size_t workers = WorkerThreads::Instance().Count();
    for (int round = 0; round < 20; ++round) {
        const auto again = RunTogether(round % 2 == 0 ? 6 : 2);
        for (const auto& id : again) EXPECT_EQ(first.count(id), 1U) << "a new thread in round " << round;
    }
    EXPECT_EQ(WorkerThreads::Instance().Count(), workers);
}

TEST(WorkerThreads, ResultsAndErrorsReachTheFuture) {
    auto value = WorkerThreads::Instance().Async([] { return 42; });
    auto error = WorkerThreads::Instance().Async([]() -> int { throw std::invalid_argument("bad job"); });
    EXPECT_EQ(value.get(), 42);
    try {
        error.get();
        ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "bad job");
    }
    EXPECT_EQ(WorkerThreads::Instance().Async([] { return 7; }).get(), 7);  // the worker lives on
}

}  // namespace
