// The controller's handler interface and the handler installed while no controller is connected.
#pragma once

#include <chrono>
#include <functional>

#include "hubsystem/qor_system/controller_capabilities.h"

namespace veredodiz {

// How tasks operate the controller, real or simulated. The interface's own
// operations are those of a controller that is not there: every one but
// IsConnected refuses with an error. Handlers are owned through shared
// pointers of their concrete type, never deleted through this interface.
// Hub thread only.
class QORControllerHandler {
public:
    // Read and clear: true once per pedal press seen since the last call.
    virtual bool GetPedalPushed();
    virtual void SetPhotoLight(bool on);
    // Lights ring-light segment `segment` (1 to 6; 0 after the last).
    virtual void SetRingLight(int segment);
    // Both lasers.
    virtual void SetLaser(bool on);
    virtual bool IsConnected();
    virtual void SetHighContrast(bool on);
    virtual ControllerCapabilities GetCapabilities();

protected:
    ~QORControllerHandler() = default;
};

// Installed while no controller is connected, and the base of the protocol
// handlers, which the controller device drives through Init, DeInit and Cycle.
class QORControllerInternalHandler : public QORControllerHandler {
public:
    virtual ~QORControllerInternalHandler() = default;
    virtual void Init() {}
    virtual void DeInit() {}
    virtual void Cycle() {}
};

// The protocol handlers' time source and laser auto-off; the defaults are the
// service's, tests inject a clock they advance themselves.
struct ControllerClock {
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    std::chrono::nanoseconds laserAutoOff = std::chrono::milliseconds(2000);
};

}  // namespace veredodiz
