// The controller device.
#include "hubsystem/qor_system/qor_controller.h"

#include "hubsystem/qor_system/qor_controller_handler_v3.h"
#include "hubsystem/qor_system/qor_controller_handler_v4.h"

namespace veredodiz {

QORController::QORController(const devicehub::SerialSettings& settings, const std::string& name,
                             QORControllerOptions options)
    : DriverDevice(name, std::make_shared<devicehub::SerialDriver>(settings, std::move(options.serial))),
      clock_(std::move(options.clock)),
      handler(std::make_shared<QORControllerInternalHandler>()) {}

void QORController::Cycle() {
    driver->Cycle();
    handler->Cycle();
}

void QORController::DeInit() {
    handler->DeInit();
    driver->DeInit();
}

void QORController::ConnectChange(bool connected) {
    if (!connected) {
        handler->DeInit();
        handler = std::make_shared<QORControllerInternalHandler>();
        return;
    }
    if (driver->GetStatus()->protocolVersion == devicehub::ProtocolVersion::Legacy) {
        handler = std::make_shared<QORControllerHandlerV3>(driver, clock_);
    } else {
        handler = std::make_shared<QORControllerHandlerV4>(driver, clock_);
    }
    handler->Init();
}

std::shared_ptr<QORControllerHandler> QORController::GetHandler() { return handler; }

}  // namespace veredodiz
