// The controller device: the serial driver plus the protocol handler for the connected box.
#pragma once

#include <memory>
#include <string>

#include "devicedrivers/serial_driver.h"
#include "hubsystem/device.h"
#include "hubsystem/qor_system/qor_controller_handler.h"
#include "hubsystem/settings.h"

namespace veredodiz {

struct QORControllerOptions {
    devicehub::SerialDriverOptions serial;
    ControllerClock clock;
};

// Owns the serial driver and always exactly one handler: the not-connected
// one, or the protocol handler chosen by the version the driver identified.
// Hub thread only.
class QORController : public devicehub::DriverDevice<devicehub::SerialDriver> {
public:
    QORController(const devicehub::SerialSettings& settings, const std::string& name,
                  QORControllerOptions options = {});

    // Reads incoming bytes, then cycles the handler.
    void Cycle() override;
    // The handler's DeInit (lasers and light off while the link is up), then the driver's.
    void DeInit() override;
    // Up: a new handler for the identified version, initialised. Down: the
    // handler is de-initialised and the not-connected one installed.
    void ConnectChange(bool connected) override;

    // The current handler; hold it for one operation only.
    std::shared_ptr<QORControllerHandler> GetHandler();

private:
    const ControllerClock clock_;
    std::shared_ptr<QORControllerInternalHandler> handler;
};

}  // namespace veredodiz
