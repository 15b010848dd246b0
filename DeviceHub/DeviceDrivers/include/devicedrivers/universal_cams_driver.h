// Driver that binds a fixed number of cameras of the accepted models, addressed by index.
#pragma once

#include <string>
#include <vector>

#include "hubsystem/cam_driver.h"
#include "hubsystem/settings.h"

namespace devicehub {

// Binds `count` cameras, index 0 being the smallest serial number, while
// exactly that many cameras of its models are attached, and releases them when
// the number changes, a camera of the set is swapped for another, or one is
// unplugged and plugged back between two reconnects (the new set is bound at
// the next reconnect). Binding is all or nothing: a failed registration or
// release gives up every camera of the set. An index outside the bound list
// fails with std::out_of_range before the manager is asked. Hub thread only.
class UniversalCamsDriver : public CamsDriver {
public:
    UniversalCamsDriver(const CamSettings& settings, int count);

    void Cycle() override;
    std::shared_ptr<modcontrol::ModuleStatus> GetStatus() override;
    void Reconnect() override;
    void DeInit() override;

    int CamCount() override;
    std::pair<std::shared_ptr<cv::Mat>, long> SnapImage(int index) override;
    camera_host::CameraInfo GetCameraInfo(int index) override;
    void SetExposureTime(int index, float value) override;
    void SetGain(int index, float value) override;
    void SetBalanceWhiteAuto(int index, std::string mode) override;
    void StartGrabbing(int index, camera_host::MyTriggerType trigger) override;
    void SetThroughput(int index, long value) override;
    void SetThroughputLimitMode(int index, bool on) override;

private:
    const std::string& SerialAt(int index) const;
    // Releases every bound camera and empties the list, then rethrows the first error.
    void ReleaseAll();
    // The same, with errors of the manager ignored.
    void ReleaseAllQuietly();

    std::vector<std::string> serials;  // ascending serial number; index i is entry i
    int count;
    const CamSettings settings;  // a copy: the caller's record may go away
};

}  // namespace devicehub
