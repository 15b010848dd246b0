// Driver interfaces of one camera and of several cameras.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "camera_host/camera_info.h"
#include "hubsystem/dh_driver.h"
#include "modcontrol/module_status.h"

namespace cv {
class Mat;
}

namespace devicehub {

// One camera. DHDriver is a virtual base so a driver may join this interface
// with another driver base and still have one driver part.
class CamDriver : public virtual DHDriver<modcontrol::ModuleStatus> {
public:
    virtual std::optional<camera_host::CameraInfo> GetCameraInfo() = 0;
    virtual std::pair<std::shared_ptr<cv::Mat>, long> SnapImage(bool softwareTrigger) = 0;
    virtual void SetWB(std::string mode) = 0;
    virtual void SetExposureTime(int value) = 0;
    virtual void SetGain(int value) = 0;
    virtual void StartGrabbing(camera_host::MyTriggerType trigger) = 0;
    virtual void SetRGB8Format() = 0;
    virtual void SetGammaCorrection(float value) = 0;
    virtual void SetThroughputLimitMode(bool on) = 0;
};

// Several cameras addressed by index, 0 first.
class CamsDriver : public virtual DHDriver<modcontrol::ModuleStatus> {
public:
    virtual int CamCount() = 0;
    virtual std::pair<std::shared_ptr<cv::Mat>, long> SnapImage(int index) = 0;
    virtual camera_host::CameraInfo GetCameraInfo(int index) = 0;
    virtual void SetExposureTime(int index, float value) = 0;
    virtual void SetGain(int index, float value) = 0;
    virtual void SetBalanceWhiteAuto(int index, std::string mode) = 0;
    virtual void StartGrabbing(int index, camera_host::MyTriggerType trigger) = 0;
    virtual void SetThroughput(int index, long value) = 0;
    virtual void SetThroughputLimitMode(int index, bool on) = 0;
};

}  // namespace devicehub
