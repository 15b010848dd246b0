// Installs itself as the logger hub's sinks and keeps every event and status unfolded.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "modcontrol/event_message.h"
#include "modcontrol/module_status.h"

namespace testsupport {

// The fields of an event a test compares; time and count left out.
struct EventFields {
    modcontrol::EventMsgType type;
    std::string source;
    std::string message;
    std::string details;
    bool operator==(const EventFields&) const = default;
};

std::string ToString(const EventFields& e);

class EventRecorder {
public:
    EventRecorder();
    ~EventRecorder();
    EventRecorder(const EventRecorder&) = delete;
    EventRecorder& operator=(const EventRecorder&) = delete;

    std::vector<EventFields> Events() const;
    std::vector<std::shared_ptr<modcontrol::ModuleStatus>> Statuses() const;
    void Clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<modcontrol::EventMessage>> events_;
    std::vector<std::shared_ptr<modcontrol::ModuleStatus>> statuses_;
};

}  // namespace testsupport
