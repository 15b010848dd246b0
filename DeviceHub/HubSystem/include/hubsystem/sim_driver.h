// A driver that only reports a stored status record; the status part of simulated drivers.
#pragma once

#include <memory>

#include "hubsystem/dh_driver.h"
#include "modcontrol/module_status.h"

namespace hubsystem {

// The driver interface is a virtual base, so a simulated camera driver can
// join this with a camera driver interface and keep one driver part.
// Cycle, Reconnect and DeInit do nothing. Hub thread only.
class SimDriver : public virtual devicehub::DHDriver<modcontrol::ModuleStatus> {
public:
    std::shared_ptr<modcontrol::ModuleStatus> GetStatus() override { return status; }
    void Cycle() override {}
    void Reconnect() override {}
    void DeInit() override {}

protected:
    std::shared_ptr<modcontrol::ModuleStatus> status;  // empty until a subclass sets it
};

}  // namespace hubsystem
