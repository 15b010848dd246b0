// A device that only reports a stored status record; base of the simulated devices.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "hubsystem/device.h"
#include "modcontrol/module_status.h"

namespace hubsystem {

// Reconnect, Cycle and DeInit do nothing; subclasses replace the record when
// their state changes. Hub thread only.
class SimDevice : public devicehub::Device {
public:
    explicit SimDevice(std::string name) : Device(std::move(name)) {}

    std::shared_ptr<modcontrol::ModuleStatus> GetStatus() override { return status; }
    void Reconnect() override {}
    void Cycle() override {}
    void DeInit() override {}

protected:
    std::shared_ptr<modcontrol::ModuleStatus> status;
};

}  // namespace hubsystem
