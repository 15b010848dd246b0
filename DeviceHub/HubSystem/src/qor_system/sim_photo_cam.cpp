// The simulated photo camera.
#include "hubsystem/qor_system/sim_photo_cam.h"

#include <stdexcept>

#include <opencv2/core.hpp>

#include "hubsystem/img_model.h"
#include "hubsystem/qor_system/databank.h"
#include "hubsystem/qor_system/models/photo_model.h"

namespace veredodiz {

SimPhotoCam::SimPhotoCam(std::string name) : SimDevice(std::move(name)) {}

// An index inside the bank's name list loads that entry and leaves failure mode. Any other index,
// such as the one just past the last name, puts the camera in failure mode with no image, so every
// later snap throws.
void SimPhotoCam::SetSimulation(std::shared_ptr<databank::CamDataBank> bank, int index) {
    const int count = static_cast<int>(bank->names.size());
    if (index >= 0 && index < count) {
        auto [fileName, image] = bank->GetSimulationData(index);  // may throw: then nothing changes
        image_ = std::move(image);
        // The status is replaced by a new record that carries the loaded file's name.
        status = std::make_shared<modcontrol::ModuleStatus>(name, modcontrol::ModuleStatusType::Simulated, fileName);
        mode_ = 0;
        return;
    }
    status = std::make_shared<modcontrol::ModuleStatus>(name, modcontrol::ModuleStatusType::Simulated, "FAKE Error");
    image_.reset();
    mode_ = 1;
}

// Failure mode is checked before the image, so its message wins. Each snap hands out a deep copy,
// so a caller that edits the photo leaves the loaded image as it was for the next snap.
std::shared_ptr<PhotoModel> SimPhotoCam::SnapPhotoModel(bool) {
    if (mode_ == 1) throw std::runtime_error("Fake Error");
    if (!image_) throw std::runtime_error("No simulation image is loaded.");
    auto copy = std::make_shared<cv::Mat>(image_->clone());
    return std::make_shared<PhotoModel>(std::make_shared<devicehub::ImgModel>(copy, 0));
}

void SimPhotoCam::SetColorCalibration(const visionmath::ColorCalibration& calibration) {
    calibration_ = calibration;
    calibrated_ = true;
}

std::optional<visionmath::ColorCalibration> SimPhotoCam::GetColorCalibration() const {
    // Before SetColorCalibration has been called, this throws instead of returning an empty
    // optional.
    if (!calibrated_) throw std::runtime_error("PhotoCam is not calibrated");
    return calibration_;
}

bool SimPhotoCam::IsCalibrated() const { return calibrated_; }

// Always reports a default-constructed info record.
std::optional<camera_host::CameraInfo> SimPhotoCam::GetCameraInfo() { return camera_host::CameraInfo{}; }

}  // namespace veredodiz
