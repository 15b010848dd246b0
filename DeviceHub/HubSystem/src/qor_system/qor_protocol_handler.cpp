// Behaviour both controller protocol versions share.
#include "hubsystem/qor_system/qor_protocol_handler.h"

#include <exception>
#include <stdexcept>

#include "devicedrivers/serial_driver.h"

namespace veredodiz {

// Holds what both protocol versions share: the serial link, the clock, the laser flag and its
// switch-on time guarded by laserMutex, a latched pedal flag and the capabilities. NextAnswer
// returns the next message that lacks the pedal token. It latches pedalPushed for each message
// that has the token, and throws the driver's timeout text once more than kMaxPedalEventsPerWait
// pedal messages arrive in one wait. GetPedalPushed reads and clears the latch. Cycle switches the
// laser off once laserAutoOff has passed since the last restart (construction counts as the
// first), then checks one popped message for the pedal. SetHighContrast throws when unsupported
// and sends nothing when the state is unchanged. DeInit tries to switch off both the laser and the
// photo light, then rethrows the first error.
QORControllerProtocolHandler::QORControllerProtocolHandler(std::shared_ptr<devicehub::SerialDriver> serial,
                                                           ControllerClock clock)
    : serial(std::move(serial)), clock(std::move(clock)), laserOnTime(this->clock.now()) {}

void QORControllerProtocolHandler::RestartLaserTime() {
    const auto now = clock.now();
    std::lock_guard<std::mutex> lock(laserMutex);
    laserOnTime = now;
}

std::string QORControllerProtocolHandler::NextAnswer() {
    for (int events = 0;; ++events) {
        std::string message = serial->GetAnyMsg();
        if (message.find(PedalToken()) == std::string::npos) return message;
        pedalPushed = true;
        if (events >= kMaxPedalEventsPerWait) throw std::runtime_error(devicehub::SerialDriver::kAnyMsgTimeout);
    }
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
    // Every switch-off is tried, so a failing laser command cannot leave the light on.
    std::exception_ptr firstError;
    const auto attempt = [&firstError](auto&& switchOff) {
        try {
            switchOff();
        } catch (...) {
            if (!firstError) firstError = std::current_exception();
        }
    };
    attempt([this] { SetLaser(false); });
    attempt([this] { SetPhotoLight(false); });
    if (firstError) std::rethrow_exception(firstError);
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
