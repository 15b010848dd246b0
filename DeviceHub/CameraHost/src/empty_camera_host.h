// A camera host that enumerates no cameras.
#pragma once

#include <stdexcept>

#include "camera_host/camera_host.h"

namespace camera_host {

// Every enumeration returns empty and HasCamera is false, so CameraHostManager::RegisterCamera
// never picks this host and no entry can route to it. Each per-camera call throws the same error
// as an unregistered serial does in the SDK host.
class EmptyCameraHost : public CameraHost {
public:
    void Init() override {}
    void DeInit() override {}
    void UpdateDeviceList() override {}
    std::vector<CameraInfo> FindCameras(const std::vector<std::string>&) override { return {}; }
    bool HasCamera(const std::string&) const override { return false; }
    void RegisterCamera(const std::string&) override { Refuse(); }
    void RemoveCamera(const std::string&) override { Refuse(); }
    std::vector<CameraInfo> GetUnregisteredCameras() override { return {}; }
    // Refuse is [[noreturn]], so these overrides that return a value compile with no return
    // statement.
    std::pair<std::shared_ptr<cv::Mat>, long> SnapImage(const std::string&, bool) override { Refuse(); }
    void StartGrabbing(const std::string&) override { Refuse(); }
    void StopGrabbing(const std::string&) override { Refuse(); }
    bool IsGrabbing(const std::string&) const override { Refuse(); }
    MyTriggerType GetTriggerMode(const std::string&) const override { Refuse(); }
    void SetTriggerMode(const std::string&, MyTriggerType) override { Refuse(); }
    void SetGain(const std::string&, float) override { Refuse(); }
    void SetExposureTime(const std::string&, float) override { Refuse(); }
    void SetBalanceWhiteAuto(const std::string&, const std::string&) override { Refuse(); }
    void SetThroughPut(const std::string&, long) override { Refuse(); }
    void SetThroughputLimitMode(const std::string&, bool) override { Refuse(); }
    void SetRGB8Format(const std::string&) override { Refuse(); }
    void SetGammaCorrection(const std::string&, float) override { Refuse(); }
    CameraInfo GetCameraInfo(const std::string&) override { Refuse(); }

private:
    // Same message as PylonHost::GetConnector gives for an unknown serial.
    [[noreturn]] static void Refuse() {
        throw std::runtime_error("Camera with the given Serial Number not registered.");
    }
};

}  // namespace camera_host
