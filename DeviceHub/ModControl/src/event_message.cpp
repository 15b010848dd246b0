// Events and their time stamps.
#include "modcontrol/event_message.h"

#include <chrono>
#include <ctime>

#include "modcontrol/module_exception.h"

namespace modcontrol {

// Formats the local wall-clock time as HH:MM:SS. strftime returns how many characters it wrote (8
// here), so the string is built from exactly those bytes; if formatting fails, the count is zero
// and the string is empty.
std::string GetCurrentTime() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    const size_t n = std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return std::string(text, n);
}

EventMessage::EventMessage(EventMsgType type, const std::string& source, const std::string& message,
                           const std::string& details)
    : type(type), time(GetCurrentTime()), source(source), message(message), details(details) {}

// A DeviceFailure error becomes a DeviceFailure event, and every other error kind becomes a plain
// Error event. Source, message and details are copied across, and the time is stamped now.
EventMessage::EventMessage(const ModuleException& error)
    : EventMessage(error.type == ModuleExceptionType::DeviceFailure ? EventMsgType::DeviceFailure
                                                                     : EventMsgType::Error,
                   error.source, error.message, error.details) {}

}  // namespace modcontrol
