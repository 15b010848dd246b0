// The module error raised by devices and modules.
#pragma once

#include <exception>
#include <string>

namespace modcontrol {

// Only kind 1 (DeviceFailure) is raised by the system; any other value is an ordinary module error.
enum class ModuleExceptionType : int {
    DeviceFailure = 1,
};

// Carries kind, source, message and details. what() is deliberately the
// inherited one: whoever catches it reads the fields. The message keeps only
// printable ASCII (0x20..0x7E), so it is always one clean log line.
class ModuleException : public std::exception {
public:
    ModuleException(ModuleExceptionType type, std::string source, std::string message,
                     std::string details);
    ~ModuleException() override = default;

    // Puts `prefix` and one space in front of the source.
    void ConcatSource(const std::string& prefix);

    ModuleExceptionType type;
    std::string source;
    std::string message;
    std::string details;
};

}  // namespace modcontrol
