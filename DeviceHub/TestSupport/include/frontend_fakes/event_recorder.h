// Collects the logger hub's events while a test runs.
#pragma once

#include <mutex>
#include <vector>

#include "modcontrol/event_message.h"

namespace frontend_fakes {

// Installs itself as the event sink for its lifetime. Any thread may log.
class EventRecorder {
public:
    EventRecorder();
    ~EventRecorder();
    EventRecorder(const EventRecorder&) = delete;
    EventRecorder& operator=(const EventRecorder&) = delete;

    std::vector<modcontrol::EventMessage> Events();
    void Clear();

private:
    std::mutex mutex_;
    std::vector<modcontrol::EventMessage> events_;
};

}  // namespace frontend_fakes
