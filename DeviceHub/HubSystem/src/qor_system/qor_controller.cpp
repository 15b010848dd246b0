// The controller device.
#include "hubsystem/qor_system/qor_controller.h"

#include <exception>
#include <utility>

#include "hubsystem/qor_system/qor_controller_handler_v3.h"
#include "hubsystem/qor_system/qor_controller_handler_v4.h"

namespace veredodiz {

QORController::QORController(const devicehub::SerialSettings& settings, const std::string& name,
                             QORControllerOptions options)
    : DriverDevice(name, std::make_shared<devicehub::SerialDriver>(settings, std::move(options.serial))),
      clock_(std::move(options.clock)),
      handler(std::make_shared<QORControllerInternalHandler>()) {}

void QORController::Cycle() {
    // The handler cycles even when reading failed: its laser auto-off must not wait for a clean line.
    std::exception_ptr readError;
    try {
        driver->Cycle();
    } catch (...) {
        readError = std::current_exception();
    }
    handler->Cycle();
    if (readError) std::rethrow_exception(readError);
}

void QORController::DeInit() {
    // The port is closed even when the handler cannot switch the box off.
    std::exception_ptr handlerError;
    try {
        handler->DeInit();
    } catch (...) {
        handlerError = std::current_exception();
    }
    driver->DeInit();
    if (handlerError) std::rethrow_exception(handlerError);
}

void QORController::ConnectChange(bool connected) {
    if (!connected) {
        // The box is gone: fall back to the refusing handler even when the old one fails to let go.
        auto old = std::exchange(handler, std::make_shared<QORControllerInternalHandler>());
        old->DeInit();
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
