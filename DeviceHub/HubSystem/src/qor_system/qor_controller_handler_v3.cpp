// The first protocol version's commands and its initialisation probe.
#include "hubsystem/qor_system/qor_controller_handler_v3.h"

#include <stdexcept>

#include "devicedrivers/serial_driver.h"

namespace veredodiz {

QORControllerHandlerV3::QORControllerHandlerV3(std::shared_ptr<devicehub::SerialDriver> serial,
                                               ControllerClock clock)
    : QORControllerProtocolHandler(std::move(serial), std::move(clock)) {}

void QORControllerHandlerV3::Init() {
    RestartLaserTime();
    serial->SendMsg("31;");
    const bool supported = NextAnswer() == "ok";
    capabilities.highContrast = supported;
    highContrastState = supported;
}

void QORControllerHandlerV3::SetLaser(bool on) {
    if (on) {
        laserOn = true;
        serial->SendMsg("01;");
        serial->SendMsg("11;");
        RestartLaserTime();
        return;
    }
    // The flag falls only once both commands went out, so a failed switch-off
    // is tried again by the auto-off.
    serial->SendMsg("00;");
    serial->SendMsg("10;");
    laserOn = false;
}

void QORControllerHandlerV3::SetPhotoLight(bool on) { serial->SendMsg(on ? "21;" : "20;"); }

void QORControllerHandlerV3::SetRingLight(int) { throw std::runtime_error("RingLight not supported"); }

void QORControllerHandlerV3::SendHighContrast(bool on) { serial->SendMsg(on ? "31;" : "30;"); }

}  // namespace veredodiz
