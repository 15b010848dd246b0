// Behaviour both controller protocol versions share: laser auto-off, pedal latch, high-contrast guard.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "hubsystem/qor_system/qor_controller_handler.h"

namespace devicehub {
class SerialDriver;
}

namespace veredodiz {

// A handler lives from one connect to the next disconnect; it keeps its own
// reference to the serial driver, so one still held by a task stays usable.
// Hub thread only; the laser-on time is guarded by a mutex of its own.
class QORControllerProtocolHandler : public QORControllerInternalHandler {
public:
    bool GetPedalPushed() override;
    bool IsConnected() override;
    void SetHighContrast(bool on) override;
    ControllerCapabilities GetCapabilities() override;
    // Switches the lasers and the photo light off while the link is up.
    void DeInit() override;
    // Switches the lasers off once they have been on for the auto-off time,
    // then takes one message off the queue and latches a pedal press in it.
    void Cycle() override;

protected:
    QORControllerProtocolHandler(std::shared_ptr<devicehub::SerialDriver> serial, ControllerClock clock);

    virtual const char* PedalToken() const = 0;
    // Sends the high-contrast command (and takes its answer, where there is one).
    virtual void SendHighContrast(bool on) = 0;

    void RestartLaserTime();

    std::shared_ptr<devicehub::SerialDriver> serial;
    const ControllerClock clock;
    std::mutex laserMutex;
    std::chrono::steady_clock::time_point laserOnTime;
    bool laserOn = false;
    bool pedalPushed = false;
    bool highContrastState = false;
    ControllerCapabilities capabilities;
};

}  // namespace veredodiz
