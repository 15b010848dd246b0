// Behaviour both controller protocol versions share.
#include "hubsystem/qor_system/qor_protocol_handler.h"

#include <stdexcept>

#include "devicedrivers/serial_driver.h"

namespace veredodiz {

QORControllerProtocolHandler::QORControllerProtocolHandler(std::shared_ptr<devicehub::SerialDriver> serial,
                                                           ControllerClock clock)
    : serial(std::move(serial)), clock(std::move(clock)), laserOnTime(this->clock.now()) {}

void QORControllerProtocolHandler::RestartLaserTime() {
    const auto now = clock.now();
    std::lock_guard<std::mutex> lock(laserMutex);
    laserOnTime = now;
}

bool QORControllerProtocolHandler::GetPedalPushed() {
    const bool pushed = pedalPushed;
    pedalPushed = false;
    return pushed;
}

bool QORControllerProtocolHandler::IsConnected() {
    return serial->GetStatus()->type != modcontrol::ModuleStatusType::Disconnected;
}

ControllerCapabilities QORControllerProtocolHandler::GetCapabilities() { return capabilities; }

void QORControllerProtocolHandler::SetHighContrast(bool on) {
    if (!capabilities.highContrast) throw std::invalid_argument("Unable to change high contrast: not supported");
    if (on == highContrastState) return;
    SendHighContrast(on);
    highContrastState = on;
}

void QORControllerProtocolHandler::DeInit() {
    if (!IsConnected()) return;
    SetLaser(false);
    SetPhotoLight(false);
}

void QORControllerProtocolHandler::Cycle() {
    if (IsConnected() && laserOn) {
        std::chrono::nanoseconds elapsed;
        {
            const auto now = clock.now();
            std::lock_guard<std::mutex> lock(laserMutex);
            elapsed = now - laserOnTime;
        }
        if (elapsed >= clock.laserAutoOff) SetLaser(false);
    }
    if (serial->PopMessage().find(PedalToken()) != std::string::npos) pedalPushed = true;
}

}  // namespace veredodiz
