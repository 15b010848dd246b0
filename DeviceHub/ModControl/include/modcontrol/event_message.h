// Events: what happened, where, and how often in a row.
#pragma once

#include <memory>
#include <string>

namespace modcontrol {

class ModuleException;

enum class EventMsgType : int {
    DeviceFailure = 0,
    Warning = 1,
    Error = 2,
    Info = 3,
};

// One logged event. Only `count` changes after creation, and only under the
// event buffer's lock.
class EventMessage {
public:
    EventMessage(EventMsgType type, const std::string& source, const std::string& message,
                 const std::string& details);
    // Kind 1 (device failure) becomes a DeviceFailure event, any other kind an Error event.
    explicit EventMessage(const ModuleException& error);

    EventMsgType type;
    std::string time;
    std::string source;
    std::string message;
    std::string details;
    int count = 1;
};

// Local wall-clock time as "%H:%M:%S".
std::string GetCurrentTime();

}  // namespace modcontrol
