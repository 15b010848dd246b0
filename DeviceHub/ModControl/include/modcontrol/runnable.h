// Bases of components with a periodic thread of their own, and of drivers cycled by their owner.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace modcontrol {

// A component whose Cycle runs on its own thread, followed by a pause of
// `periodMs` when that is positive. Start and Stop may be called from any
// thread but the runnable's own. A subclass must call Stop in its own
// destructor: the base destructor runs after the subclass's members are gone.
// An exception escaping Cycle is logged as an error event and the loop goes on.
class Runnable {
public:
    explicit Runnable(int periodMs);
    virtual ~Runnable();
    Runnable(const Runnable&) = delete;
    Runnable& operator=(const Runnable&) = delete;

    // Starts the thread unless it runs already; with `join` waits for it to end.
    void Start(bool join);
    // Clears the running flag and joins the thread; nothing on a stopped runnable.
    virtual void Stop();
    virtual void Cycle() = 0;

    bool IsRunning() const { return running.load(); }

protected:
    void ThreadFunction();

    int periodMs;
    std::thread thread;
    std::atomic<bool> running{false};

private:
    std::mutex threadMutex_;
};

// Root of every driver: no thread of its own, its owner cycles it.
class PassiveRunnable {
public:
    virtual ~PassiveRunnable() = default;
};

}  // namespace modcontrol
