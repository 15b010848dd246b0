// The simulated controller: fixed capabilities, a pedal never pressed, switches that do nothing.
#pragma once

#include <string>

#include "hubsystem/qor_system/qor_controller_handler.h"
#include "hubsystem/sim_device.h"

namespace veredodiz {

// Anything that reports pedal presses.
class PedalHandler {
public:
    virtual bool GetPedalPushed() = 0;

protected:
    ~PedalHandler() = default;
};

// Handed out instead of the real controller while the controller simulation
// is on. Hub thread only.
class SimQorController : public hubsystem::SimDevice, public QORControllerHandler, public PedalHandler {
public:
    explicit SimQorController(std::string name);

    bool GetPedalPushed() override { return false; }
    void SetPhotoLight(bool) override {}
    void SetRingLight(int) override {}
    void SetLaser(bool) override {}
    bool IsConnected() override { return true; }
    void SetHighContrast(bool) override {}
    ControllerCapabilities GetCapabilities() override { return capabilities; }

private:
    const ControllerCapabilities capabilities{true, true, 1, 6, 2};
};

}  // namespace veredodiz
