// The simulated photo camera: serves images of the photo folder, or fails every snap.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "hubsystem/qor_system/photo_cam.h"
#include "hubsystem/sim_device.h"

namespace cv {
class Mat;
}

namespace databank {
class CamDataBank;
}

namespace veredodiz {

// Loaded from the photo bank by index; an index outside the bank selects the
// failure mode. Snaps hand out deep copies. Hub thread only.
class SimPhotoCam : public hubsystem::SimDevice, public PhotoCamHandler {
public:
    explicit SimPhotoCam(std::string name);

    // Loads entry `index`, or enters the failure mode; a failed load changes nothing.
    void SetSimulation(std::shared_ptr<databank::CamDataBank> bank, int index);

    std::shared_ptr<PhotoModel> SnapPhotoModel(bool oneShot) override;
    void AutoWB() override {}
    void SetExpGain(float) override {}
    void SetColorCalibration(const visionmath::ColorCalibration& calibration) override;
    std::optional<visionmath::ColorCalibration> GetColorCalibration() const override;
    bool IsCalibrated() const override;
    void SetGammaCorrection(float) override {}
    bool IsConnected() override { return true; }
    std::optional<camera_host::CameraInfo> GetCameraInfo() override;

private:
    std::shared_ptr<cv::Mat> image_;
    int mode_ = 0;  // 0 normal, 1 every snap fails
    bool calibrated_ = false;
    std::optional<visionmath::ColorCalibration> calibration_;
};

}  // namespace veredodiz
