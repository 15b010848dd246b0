// The periodic thread base.
#include "modcontrol/runnable.h"

#include <chrono>
#include <exception>

#include "modcontrol/logger_manager.h"
#include "modcontrol/module_exception.h"

namespace modcontrol {

Runnable::Runnable(int periodMs) : periodMs(periodMs) {}

Runnable::~Runnable() {
    // Safety net only: a subclass stops the thread in its own destructor.
    Runnable::Stop();
}

void Runnable::Start(bool join) {
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(threadMutex_);
        bool expected = false;
        if (!running.compare_exchange_strong(expected, true)) return;
        if (thread.joinable()) thread.join();  // a loop that was stopped from its own thread
        generation = ++startedGeneration_;
        thread = std::thread(&Runnable::ThreadFunction, this, generation);
    }
    if (!join) return;
    // Wait for this start's loop to end without taking the thread object, so
    // that Stop from another thread still joins it before returning.
    std::unique_lock<std::mutex> lock(doneMutex_);
    doneCv_.wait(lock, [&] { return finishedGeneration_ >= generation; });
}

void Runnable::Stop() {
    // The loop's own thread cannot wait for itself; its loop ends after this cycle.
    if (ownThreadId_.load() == std::this_thread::get_id()) {
        running.store(false);
        return;
    }
    // Under the lock, so a Start racing with this Stop is either undone or not yet begun.
    std::lock_guard<std::mutex> lock(threadMutex_);
    running.store(false);
    if (thread.joinable()) thread.join();
}

namespace {

// Turns an error that escaped a cycle into an event; an error of the logging
// itself is dropped, because nothing may leave the thread.
void LogCycleError(std::exception_ptr error) noexcept {
    try {
        try {
            std::rethrow_exception(error);
        } catch (const ModuleException& e) {
            LoggerManager::LogEvent(std::make_shared<EventMessage>(e));
        } catch (const std::exception& e) {
            LoggerManager::LogEvent(EventMsgType::Error, "Runnable", e.what(), "");
        } catch (...) {
            LoggerManager::LogEvent(EventMsgType::Error, "Runnable", "Unknown Error", "");
        }
    } catch (...) {
    }
}

}  // namespace

void Runnable::ThreadFunction(std::uint64_t generation) {
    ownThreadId_.store(std::this_thread::get_id());
    while (running.load()) {
        try {
            Cycle();
        } catch (...) {
            LogCycleError(std::current_exception());
        }
        if (periodMs > 0 && running.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(periodMs));
        }
    }
    ownThreadId_.store(std::thread::id());
    {
        std::lock_guard<std::mutex> lock(doneMutex_);
        finishedGeneration_ = generation;
    }
    doneCv_.notify_all();
}

}  // namespace modcontrol
