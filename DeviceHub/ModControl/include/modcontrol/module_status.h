// Status records of devices.
#pragma once

#include <memory>
#include <string>

namespace modcontrol {

// 1 and 3 count as down, every other value as up; 3 has no name and nothing produces it.
enum class ModuleStatusType : int {
    Connected = 0,
    Disconnected = 1,
    Grabbing = 2,
    Simulated = 4,
};

inline bool IsDown(ModuleStatusType type) {
    return static_cast<int>(type) == 1 || static_cast<int>(type) == 3;
}

// A device's status. Never written once published: drivers make a fresh record
// per query and devices stamp their name into a copy.
class ModuleStatus {
public:
    ModuleStatus(std::string name, ModuleStatusType type, std::string text)
        : name(std::move(name)), type(type), text(std::move(text)) {}
    virtual ~ModuleStatus() = default;
    ModuleStatus(const ModuleStatus&) = default;
    ModuleStatus& operator=(const ModuleStatus&) = default;

    std::string name;
    ModuleStatusType type;
    std::string text;
};

}  // namespace modcontrol
