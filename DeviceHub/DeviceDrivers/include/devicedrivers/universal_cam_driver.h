// Driver that binds exactly one camera of the accepted models through the camera host manager.
#pragma once

#include <optional>
#include <string>

#include "hubsystem/cam_driver.h"
#include "hubsystem/settings.h"

namespace devicehub {

// Binds a camera while exactly one camera of its models is attached and
// releases it when that number changes; a bound camera that was swapped for
// another one, or unplugged and plugged back between two reconnects, is
// released and the new device bound at the next reconnect. Camera operations on an
// unbound driver fail with std::bad_optional_access before the manager is
// asked. Hub thread only.
class UniversalCamDriver : public CamDriver {
public:
    explicit UniversalCamDriver(const CamSettings& settings);

    void Cycle() override;
    std::shared_ptr<modcontrol::ModuleStatus> GetStatus() override;
    void Reconnect() override;
    void DeInit() override;

    std::optional<camera_host::CameraInfo> GetCameraInfo() override;
    std::pair<std::shared_ptr<cv::Mat>, long> SnapImage(bool softwareTrigger) override;
    void SetWB(std::string mode) override;
    void SetExposureTime(int value) override;
    void SetGain(int value) override;
    void StartGrabbing(camera_host::MyTriggerType trigger) override;
    void SetRGB8Format() override;
    void SetGammaCorrection(float value) override;
    void SetThroughputLimitMode(bool on) override;

private:
    const CamSettings settings;       // a copy: the caller's record may go away
    std::optional<std::string> serial;  // the bound camera
};

}  // namespace devicehub
