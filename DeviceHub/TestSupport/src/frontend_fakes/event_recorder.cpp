// Collects the logger hub's events while a test runs.
#include "frontend_fakes/event_recorder.h"

#include "modcontrol/logger_manager.h"

namespace frontend_fakes {

// The sink is registered under this recorder's address, which the destructor passes to
// ClearEventSink. Each event is copied under the lock that also guards Events and Clear.
EventRecorder::EventRecorder() {
    modcontrol::LoggerManager::SetEventSink(
        [this](std::shared_ptr<modcontrol::EventMessage> event) {
            std::lock_guard lock(mutex_);
            events_.push_back(*event);
        },
        this);
}

EventRecorder::~EventRecorder() { modcontrol::LoggerManager::ClearEventSink(this); }

std::vector<modcontrol::EventMessage> EventRecorder::Events() {
    std::lock_guard lock(mutex_);
    return events_;
}

void EventRecorder::Clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

}  // namespace frontend_fakes
