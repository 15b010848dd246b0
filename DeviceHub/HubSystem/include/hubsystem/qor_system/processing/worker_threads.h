// Worker threads that outlive the work they run, for the commands' per-image and per-camera workers.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace veredodiz {

// Runs each job on a thread of its own, like std::async with std::launch::async, but the threads stay
// and take later jobs: OpenCV keeps data for every thread that ever called into it, so a fresh thread
// per job would grow the heap with every request. A job goes to an idle worker, or to a new one while
// all are busy, so jobs posted together always run side by side. Any thread may post; errors of a job
// reach its future. The workers live until the process ends.
class WorkerThreads {
public:
    static WorkerThreads& Instance();

    template <class F>
    std::future<std::invoke_result_t<std::decay_t<F>>> Async(F&& job) {
        using Result = std::invoke_result_t<std::decay_t<F>>;
        auto work = std::make_shared<std::decay_t<F>>(std::forward<F>(job));
        auto promise = std::make_shared<std::promise<Result>>();
        auto future = promise->get_future();
        // The worker counts as free before the future is ready, so that work posted by whoever waited
        // for it finds this worker instead of starting another.
        Post([this, work, promise] {
            try {
                if constexpr (std::is_void_v<Result>) {
                    (*work)();
                    Finished();
                    promise->set_value();
                } else {
                    Result result = (*work)();
                    Finished();
                    promise->set_value(std::move(result));
                }
            } catch (...) {
                Finished();
                promise->set_exception(std::current_exception());
            }
        });
        return future;
    }

    // Workers started so far (idle or busy).
    std::size_t Count();

private:
    WorkerThreads() = default;
    void Post(std::function<void()> job);
    void Finished();
    void Run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::size_t busy_ = 0;  // workers running a job that has not finished
    std::vector<std::thread> threads_;
};

}  // namespace veredodiz
