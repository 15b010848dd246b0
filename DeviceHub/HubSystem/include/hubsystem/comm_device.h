// The communication device: a queue of tasks that is also a device over the TCP driver.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "devicedrivers/tcp_ip_driver.h"
#include "hubsystem/device.h"
#include "hubsystem/settings.h"
#include "modcontrol/task.h"

namespace devicehub {

// Owns its TCP driver; in the server modes the driver listens from
// construction on, so a port that cannot be bound fails the construction.
// Hub thread only.
template <class S>
class CommDevice : public modcontrol::TaskList<S>, public DriverDevice<TcpIpDriver> {
public:
    CommDevice(TcpIpSettings settings, std::string name, TcpIpLimits limits = {})
        : DriverDevice<TcpIpDriver>(name, std::make_shared<TcpIpDriver>(settings, limits)) {}
};

}  // namespace devicehub
