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
    // Switches the lasers and the photo light off while the link is up; each
    // switch-off is tried even when one fails, then the first error passes on.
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
    // The next message that is not a pedal event. A pedal event is never an
    // answer: every one met on the way is latched and the wait goes on.
    std::string NextAnswer();

    // Most pedal events one wait passes over before it fails as a timeout,
    // so a box that sends nothing else cannot hold the hub.
    static constexpr int kMaxPedalEventsPerWait = 64;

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
