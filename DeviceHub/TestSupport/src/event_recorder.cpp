// The recording sink pair for tests.
#include "testsupport/event_recorder.h"

#include "modcontrol/logger_manager.h"

namespace testsupport {

// Gives a line such as (2, "Cam", "lost", ""), with the type as its integer and the texts
// unescaped.
std::string ToString(const EventFields& e) {
    // Appended piece by piece: g++ 12 warns falsely on "literal" + std::string&&.
    std::string out = "(";
    out += std::to_string(static_cast<int>(e.type));
    out += ", \"";
    out += e.source;
    out += "\", \"";
    out += e.message;
    out += "\", \"";
    out += e.details;
    out += "\")";
    return out;
}

// Both sinks are registered with this recorder as the owner, so the destructor removes only its
// own. Each push takes the mutex because logging may come from another thread, such as the hub
// thread.
EventRecorder::EventRecorder() {
    modcontrol::LoggerManager::SetEventSink(
        [this](std::shared_ptr<modcontrol::EventMessage> e) {
            std::lock_guard<std::mutex> lock(mutex_);
            events_.push_back(std::move(e));
        },
        this);
    modcontrol::LoggerManager::SetStatusSink(
        [this](std::shared_ptr<modcontrol::ModuleStatus> s) {
            std::lock_guard<std::mutex> lock(mutex_);
            statuses_.push_back(std::move(s));
        },
        this);
}

// Removing the sinks stops any later log call from reaching this object after it is gone.
EventRecorder::~EventRecorder() {
    modcontrol::LoggerManager::ClearEventSink(this);
    modcontrol::LoggerManager::ClearStatusSink(this);
}

std::vector<EventFields> EventRecorder::Events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<EventFields> out;
    // The fields are copied under the lock, so the caller gets a snapshot that later events do not
    // change.
    for (const auto& e : events_) out.push_back({e->type, e->source, e->message, e->details});
    return out;
}

std::vector<std::shared_ptr<modcontrol::ModuleStatus>> EventRecorder::Statuses() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return statuses_;
}

void EventRecorder::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
    statuses_.clear();
}

}  // namespace testsupport
