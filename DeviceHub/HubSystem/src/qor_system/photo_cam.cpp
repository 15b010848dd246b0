// The photo camera device.
#include "hubsystem/qor_system/photo_cam.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "hubsystem/qor_system/models/photo_model.h"

namespace veredodiz {
namespace {

// An int the camera layer can take, or std::invalid_argument: a float-to-int
// cast of NaN or of a value out of range is undefined.
int ToCameraInt(float value, const char* what) {
    // Truncation toward zero happens in double, where every float and every int is exact, and the
    // range is checked afterwards. For example, 2.9 gives 2, -2.9 gives -2, and 3e9 throws.
    const double truncated = std::trunc(static_cast<double>(value));
    if (!std::isfinite(truncated) || truncated < std::numeric_limits<int>::min() ||
        truncated > std::numeric_limits<int>::max()) {
        throw std::invalid_argument(std::string("Slider value gives an invalid ") + what + ".");
    }
    return static_cast<int>(truncated);
}

}  // namespace

// exposure_ holds the ranges that SetExpGain passes to SliderToExpGain to map a slider value.
PhotoCam::PhotoCam(const devicehub::CamSettings& settings, ExpGainSettings exposure, std::string name)
    : SingleCam(name, std::make_shared<devicehub::UniversalCamDriver>(settings)), exposure_(exposure) {}

// A one-shot snap arms the software frame-start trigger, and any other snap runs free. Grabbing is
// always started before SnapImgModel is called.
std::shared_ptr<PhotoModel> PhotoCam::SnapPhotoModel(bool oneShot) {
    driver->StartGrabbing(oneShot ? camera_host::MyTriggerType::SoftwareFrameStart
                                  : camera_host::MyTriggerType::FreeRun);
    return std::make_shared<PhotoModel>(SnapImgModel(oneShot));
}

void PhotoCam::AutoWB() { driver->SetWB("Once"); }

void PhotoCam::SetExpGain(float value) {
    // A NaN or infinite slider value is refused before any mapping takes place.
    if (!std::isfinite(value)) throw std::invalid_argument("Slider value is not a number.");
    const auto [exposure, gain] = SliderToExpGain(exposure_, value);
    const int exposureInt = ToCameraInt(exposure, "exposure");
    const int gainInt = ToCameraInt(gain, "gain");
    // Both values are converted before either one is sent, so a gain that cannot be converted
    // leaves the exposure unchanged too.
    driver->SetExposureTime(exposureInt);
    driver->SetGain(gainInt);
}

void PhotoCam::SetColorCalibration(const visionmath::ColorCalibration& calibration) {
    calibration_ = calibration;
    calibrated_ = true;
}

// An uncalibrated camera throws rather than returning nullopt, so a returned optional always holds
// a value.
std::optional<visionmath::ColorCalibration> PhotoCam::GetColorCalibration() const {
    if (!calibrated_) throw std::runtime_error("PhotoCam is not calibrated");
    return calibration_;
}

bool PhotoCam::IsCalibrated() const { return calibrated_; }

void PhotoCam::SetGammaCorrection(float gamma) { driver->SetGammaCorrection(gamma); }

// The camera counts as connected for every status type other than Disconnected.
bool PhotoCam::IsConnected() { return GetStatus()->type != modcontrol::ModuleStatusType::Disconnected; }

std::optional<camera_host::CameraInfo> PhotoCam::GetCameraInfo() { return driver->GetCameraInfo(); }

// Only a connection sets the RGB8 pixel format and turns off the throughput limit; a disconnection
// changes nothing.
void PhotoCam::ConnectChange(bool connected) {
    if (!connected) return;
    driver->SetRGB8Format();
    driver->SetThroughputLimitMode(false);
}

}  // namespace veredodiz
