// The driver interface.
#pragma once

#include <memory>

#include "modcontrol/runnable.h"

namespace devicehub {

// A driver over a status record type (ModuleStatus or SerialModuleStatus).
// Its owner cycles it on the hub thread; drivers with worker threads guard
// their own state.
template <class Status>
class DHDriver : public modcontrol::PassiveRunnable {
public:
    ~DHDriver() override = default;

    virtual void Cycle() = 0;
    // A record whose name the driver leaves empty.
    virtual std::shared_ptr<Status> GetStatus() = 0;
    // Checks the link and starts connecting when it is down.
    virtual void Reconnect() = 0;
    // Stops every worker and releases the device.
    virtual void DeInit() = 0;
};

}  // namespace devicehub
