// The serial driver's status record with the controller's protocol version.
#pragma once

#include "modcontrol/module_status.h"

namespace devicehub {

enum class ProtocolVersion : int {
    Unknown = 0,     // no controller identified yet
    Legacy = 1,      // first message ended "rd" or "r1"
    Capability = 2,  // first message ended "QORDRZIK"
};

class SerialModuleStatus : public modcontrol::ModuleStatus {
public:
    SerialModuleStatus(std::string name, modcontrol::ModuleStatusType type, std::string text,
                       ProtocolVersion protocolVersion)
        : ModuleStatus(std::move(name), type, std::move(text)), protocolVersion(protocolVersion) {}

    ProtocolVersion protocolVersion;
};

}  // namespace devicehub
