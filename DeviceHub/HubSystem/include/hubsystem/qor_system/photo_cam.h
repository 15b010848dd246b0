// The photo camera: its handler interface and the device over the one-camera driver.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "camera_host/camera_info.h"
#include "devicedrivers/universal_cam_driver.h"
#include "hubsystem/cam_device.h"
#include "hubsystem/qor_system/exp_gain.h"
#include "hubsystem/settings.h"
#include "visionmath/color_calibration.h"

namespace veredodiz {

class PhotoModel;

// How tasks and the console reach the photo camera, real or simulated. Hub thread only.
class PhotoCamHandler {
public:
    virtual std::shared_ptr<PhotoModel> SnapPhotoModel(bool oneShot) = 0;
    virtual void AutoWB() = 0;
    virtual void SetExpGain(float value) = 0;
    virtual void SetColorCalibration(const visionmath::ColorCalibration& calibration) = 0;
    virtual std::optional<visionmath::ColorCalibration> GetColorCalibration() const = 0;
    virtual bool IsCalibrated() const = 0;
    virtual void SetGammaCorrection(float gamma) = 0;
    virtual bool IsConnected() = 0;
    virtual std::optional<camera_host::CameraInfo> GetCameraInfo() = 0;

protected:
    ~PhotoCamHandler() = default;
};

// The real photo camera. Keeps its colour calibration for the whole run. Hub thread only.
class PhotoCam : public devicehub::SingleCam<devicehub::UniversalCamDriver>, public PhotoCamHandler {
public:
    PhotoCam(const devicehub::CamSettings& settings, ExpGainSettings exposure, std::string name);

    std::shared_ptr<PhotoModel> SnapPhotoModel(bool oneShot) override;
    void AutoWB() override;
    // Refuses a slider value that is not finite or whose exposure or gain no int holds (std::invalid_argument).
    void SetExpGain(float value) override;
    void SetColorCalibration(const visionmath::ColorCalibration& calibration) override;
    std::optional<visionmath::ColorCalibration> GetColorCalibration() const override;
    bool IsCalibrated() const override;
    void SetGammaCorrection(float gamma) override;
    bool IsConnected() override;
    std::optional<camera_host::CameraInfo> GetCameraInfo() override;

    void ConnectChange(bool connected) override;

private:
    ExpGainSettings exposure_;
    bool calibrated_ = false;
    std::optional<visionmath::ColorCalibration> calibration_;
};

}  // namespace veredodiz
