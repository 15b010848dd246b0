// Bases of components with a periodic thread of their own, and of drivers cycled by their owner.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace modcontrol {

// A component whose Cycle runs on its own thread, followed by a pause of
// `periodMs` when that is positive. Start and Stop may be called from any
// thread; Stop from the runnable's own thread only clears the flag.
// A subclass must call Stop in its own destructor: the base destructor runs
// after the subclass's members are gone, while the thread may still cycle.
// An exception escaping Cycle is logged as an error event and the loop goes on.
class Runnable {
public:
    explicit Runnable(int periodMs);
    virtual ~Runnable();
    Runnable(const Runnable&) = delete;
    Runnable& operator=(const Runnable&) = delete;

    // Starts the thread unless it runs already; with `join` waits until that
    // thread has ended (after a Stop from another thread).
    void Start(bool join);
    // Clears the running flag and joins the thread; nothing on a stopped runnable.
    virtual void Stop();
    virtual void Cycle() = 0;

    bool IsRunning() const { return running.load(); }

protected:
    void ThreadFunction(std::uint64_t generation);

    int periodMs;
    std::thread thread;
    std::atomic<bool> running{false};

private:
    std::mutex threadMutex_;                    // serialises Start and Stop
    std::atomic<std::thread::id> ownThreadId_;  // id of the running loop's thread
    std::mutex doneMutex_;
    std::condition_variable doneCv_;
    std::uint64_t startedGeneration_ = 0;       // guarded by threadMutex_
    std::uint64_t finishedGeneration_ = 0;      // guarded by doneMutex_
};

// Root of every driver: no thread of its own, its owner cycles it.
class PassiveRunnable {
public:
    virtual ~PassiveRunnable() = default;
};

}  // namespace modcontrol
