// The abstract camera host: enumerates, opens and drives the cameras of one camera SDK.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "camera_host/camera_info.h"

namespace cv {
class Mat;
}

namespace camera_host {

// Cameras are addressed by serial number. Hub thread only.
class CameraHost {
public:
    // Virtual, so the manager's std::unique_ptr<CameraHost> destroys the concrete host through
    // this base.
    virtual ~CameraHost() = default;

    virtual void Init() = 0;
    virtual void DeInit() = 0;
    virtual void UpdateDeviceList() = 0;
    // In the SDK host the result comes from the device list read by the last UpdateDeviceList, so
    // that call must come first.
    virtual std::vector<CameraInfo> FindCameras(const std::vector<std::string>& models) = 0;
    // The manager asks each host in turn and registers the serial with the first that answers
    // true.
    virtual bool HasCamera(const std::string& serial) const = 0;
    virtual void RegisterCamera(const std::string& serial) = 0;
    virtual void RemoveCamera(const std::string& serial) = 0;
    virtual std::vector<CameraInfo> GetUnregisteredCameras() = 0;
    // The long is the frame number of the grab, taken from the SDK grab result's ID in the SDK
    // host.
    virtual std::pair<std::shared_ptr<cv::Mat>, long> SnapImage(const std::string& serial,
                                                                bool softwareTrigger) = 0;
    virtual void StartGrabbing(const std::string& serial) = 0;
    virtual void StopGrabbing(const std::string& serial) = 0;
    virtual bool IsGrabbing(const std::string& serial) const = 0;
    // The manager reads this before StartGrabbing and restarts acquisition only when the wanted
    // trigger differs.
    virtual MyTriggerType GetTriggerMode(const std::string& serial) const = 0;
    virtual void SetTriggerMode(const std::string& serial, MyTriggerType trigger) = 0;
    virtual void SetGain(const std::string& serial, float value) = 0;
    virtual void SetExposureTime(const std::string& serial, float value) = 0;
    virtual void SetBalanceWhiteAuto(const std::string& serial, const std::string& mode) = 0;
    virtual void SetThroughPut(const std::string& serial, long value) = 0;
    virtual void SetThroughputLimitMode(const std::string& serial, bool on) = 0;
    virtual void SetRGB8Format(const std::string& serial) = 0;
    virtual void SetGammaCorrection(const std::string& serial, float value) = 0;
    virtual CameraInfo GetCameraInfo(const std::string& serial) = 0;
};

}  // namespace camera_host
