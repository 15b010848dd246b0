// The operator console's runnable and its one-task hand-off to the hub thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "modcontrol/runnable.h"
#include "modcontrol/task.h"

namespace terminal {

// The console: a runnable with a 100 ms period that hands work to the hub
// thread through `pending_task`. The console thread stores into the slot
// through the task sink; the hub thread takes the task out once per pass.
// Both do so under `mutex`, which guards the slot and nothing else.
template <class S>
class Terminal : public modcontrol::Runnable {
public:
    using TaskPtr = std::shared_ptr<modcontrol::Task<S>>;
    using TaskSink = std::function<void(TaskPtr)>;

    ~Terminal() override {
        // The base destructor would be too late: the thread could still cycle
        // over members that are already gone.
        Terminal::Stop();
    }

    // Stops the console thread; a second call returns at once.
    void Stop() override { modcontrol::Runnable::Stop(); }

    void Cycle() override {}

    // Stores a task for the hub thread. A task still waiting is released
    // unprocessed: the latest wins. Console thread.
    void StoreTask(TaskPtr task) {
        std::lock_guard<std::mutex> lock(mutex);
        pending_task = std::move(task);
    }

    // The sink the console's states call to hand work to the hub thread.
    TaskSink MakeTaskSink() {
        return [this](TaskPtr task) { StoreTask(std::move(task)); };
    }

    std::mutex mutex;
    TaskPtr pending_task;

protected:
    // A console without a screen, for stand-ins that replace the screen work.
    Terminal() : modcontrol::Runnable(100) {}
};

}  // namespace terminal
