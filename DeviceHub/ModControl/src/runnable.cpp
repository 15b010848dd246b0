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
    {
        std::lock_guard<std::mutex> lock(threadMutex_);
        bool expected = false;
        if (!running.compare_exchange_strong(expected, true)) return;
        if (thread.joinable()) thread.join();  // a thread that ended on its own
        thread = std::thread(&Runnable::ThreadFunction, this);
    }
    if (join) {
        // Only the starting thread waits here; Stop from another thread joins nothing twice
        // because it finds the thread already taken.
        std::thread own;
        {
            std::lock_guard<std::mutex> lock(threadMutex_);
            own = std::move(thread);
        }
        if (own.joinable()) own.join();
    }
}

void Runnable::Stop() {
    std::lock_guard<std::mutex> lock(threadMutex_);
    running.store(false);
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
}

void Runnable::ThreadFunction() {
    while (running.load()) {
        try {
            Cycle();
        } catch (const ModuleException& e) {
            LoggerManager::LogEvent(std::make_shared<EventMessage>(e));
        } catch (const std::exception& e) {
            LoggerManager::LogEvent(EventMsgType::Error, "Runnable", e.what(), "");
        } catch (...) {
            LoggerManager::LogEvent(EventMsgType::Error, "Runnable", "Unknown Error", "");
        }
        if (periodMs > 0 && running.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(periodMs));
        }
    }
}

}  // namespace modcontrol
