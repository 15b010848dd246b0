// The camera host over the camera SDK: enumeration, registration, grabbing, trigger set-ups and parameters.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "camera_host/camera_host.h"
#include "pylon_standin/pylon.h"

namespace camera_host {

// Drives USB3 Vision cameras, each addressed by its serial number in decimal
// (texts that differ only in leading zeros name the same camera). Created and
// called only by the camera host manager, on the hub thread.
class PylonHost : public CameraHost {
public:
    struct Timing {
        std::chrono::milliseconds retrieveTimeout{1000};  // per grab attempt
        std::chrono::milliseconds retryPause{5};          // after a failed attempt
    };

    PylonHost();
    explicit PylonHost(Timing timing);
    // Releases the cameras (closing them) without stopping the SDK.
    ~PylonHost() override;

    void Init() override;
    void DeInit() override;
    void UpdateDeviceList() override;
    std::vector<CameraInfo> FindCameras(const std::vector<std::string>& models) override;
    bool HasCamera(const std::string& serial) const override;
    void RegisterCamera(const std::string& serial) override;
    void RemoveCamera(const std::string& serial) override;
    std::vector<CameraInfo> GetUnregisteredCameras() override;
    std::pair<std::shared_ptr<cv::Mat>, long> SnapImage(const std::string& serial, bool softwareTrigger) override;
    void StartGrabbing(const std::string& serial) override;
    void StopGrabbing(const std::string& serial) override;
    bool IsGrabbing(const std::string& serial) const override;
    MyTriggerType GetTriggerMode(const std::string& serial) const override;
    void SetTriggerMode(const std::string& serial, MyTriggerType trigger) override;
    void SetGain(const std::string& serial, float value) override;
    void SetExposureTime(const std::string& serial, float value) override;
    void SetBalanceWhiteAuto(const std::string& serial, const std::string& mode) override;
    void SetThroughPut(const std::string& serial, long value) override;
    void SetThroughputLimitMode(const std::string& serial, bool on) override;
    void SetRGB8Format(const std::string& serial) override;
    void SetGammaCorrection(const std::string& serial, float value) override;
    CameraInfo GetCameraInfo(const std::string& serial) override;

private:
    using Camera = Pylon::CBaslerUniversalInstantCamera;

    std::shared_ptr<Camera> GetConnector(const std::string& serial) const;
    void ApplyTriggerMode(const std::string& serial, MyTriggerType trigger);

    bool initialised = false;
    Pylon::ITransportLayer* transportLayer = nullptr;  // the factory's; given back, never deleted
    Pylon::DeviceInfoList devices;                     // the last enumeration
    std::vector<std::shared_ptr<Camera>> cameras;      // registered, in registration order
    Timing timing_;
    // The image each camera delivered last, kept so its pixels can be reused once the caller lets go.
    std::map<const Camera*, std::shared_ptr<cv::Mat>> spareImages_;
};

}  // namespace camera_host
