// Worker threads that outlive the work they run.
#include "hubsystem/qor_system/processing/worker_threads.h"

namespace veredodiz {

WorkerThreads& WorkerThreads::Instance() {
    // Never destroyed: the workers wait for jobs until the process ends, and none may be joined
    // while static objects (OpenCV's among them) are torn down at exit.
    static WorkerThreads* workers = new WorkerThreads;
    return *workers;
}

std::size_t WorkerThreads::Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_.size();
}

void WorkerThreads::Post(std::function<void()> job) {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(job));
    if (threads_.size() - busy_ >= jobs_.size()) {
        wake_.notify_one();  // a free worker takes it, waiting or about to look at the queue
        return;
    }
    try {
        threads_.emplace_back(&WorkerThreads::Run, this);
    } catch (...) {
        jobs_.pop_back();  // no thread could start: the caller gets the error, as from std::async
        throw;
    }
}

void WorkerThreads::Finished() {
    std::lock_guard<std::mutex> lock(mutex_);
    --busy_;
}

void WorkerThreads::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (!jobs_.empty()) {
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            ++busy_;
            lock.unlock();
            job();  // catches everything, reports Finished and fills the job's future
            job = nullptr;
            lock.lock();
            continue;
        }
        wake_.wait(lock, [this] { return !jobs_.empty(); });
    }
}

}  // namespace veredodiz
