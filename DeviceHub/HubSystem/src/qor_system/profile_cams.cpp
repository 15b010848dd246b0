// The profile camera pair.
#include "hubsystem/qor_system/profile_cams.h"

#include <cmath>

#include <stdexcept>

#include <opencv2/core.hpp>

#include "hubsystem/qor_system/models/pin_points.h"
#include "hubsystem/qor_system/models/profile_model.h"

namespace veredodiz {
namespace {

// Runs the profile cameras through one driver pointer, which points at either the live camera
// driver or a simulation driver that serves stored images. A snap builds a profile model per
// camera. In normal mode the model comes from one frame; in high-contrast mode it comes from the
// absolute difference of two consecutive frames. The cameras' throughput is switched to match the
// mode and is cached in highThroughput_. Calibration pairs each camera's detected pins with its
// pin target and with a partner camera's, and the stored calibrations are replaced only when every
// camera calibrates.
constexpr long kLowThroughput = 24000000;
constexpr long kHighThroughput = 120000000;
// Each camera must report at least this throughput limit for high-contrast support. The simulation
// driver reports exactly this value, so its cameras pass.
constexpr std::int64_t kHighThroughputMax = 163000000;

// Bounds-checked element access that fails the way std::vector::at is described to.
template <class T>
const T& At(const std::vector<T>& v, int i) {
    if (i < 0 || static_cast<size_t>(i) >= v.size()) throw std::out_of_range("vector");
    return v[static_cast<size_t>(i)];
}

}  // namespace

ProfileCamsSimDriver::ProfileCamsSimDriver(int count) : count_(count) {}

int ProfileCamsSimDriver::CamCount() { return count_; }

const cv::Mat& ProfileCamsSimDriver::ImageAt(int index) const {
    // An image exists only when the index is inside count_, inside the loaded list and not null;
    // anything else throws out_of_range.
    if (index < 0 || index >= count_ || static_cast<size_t>(index) >= images_.size() || !images_[index]) {
        throw std::out_of_range("No simulation image for camera " + std::to_string(index) + ".");
    }
    return *images_[static_cast<size_t>(index)];
}

std::pair<std::shared_ptr<cv::Mat>, long> ProfileCamsSimDriver::SnapImage(int index) {
    // The clone gives the caller its own pixels, so processing a snap never alters the stored
    // image. The frame number is always 0.
    return {std::make_shared<cv::Mat>(ImageAt(index).clone()), 0};
}

camera_host::CameraInfo ProfileCamsSimDriver::GetCameraInfo(int index) {
    const cv::Mat& image = ImageAt(index);
    const camera_host::CameraInfo info{"0", "SimCamera", 0, cv::Size(image.cols, image.rows), true,
                                       kHighThroughputMax, kHighThroughputMax};
    return info;
}

void ProfileCamsSimDriver::SetSimualtionData(std::string name, std::vector<std::shared_ptr<cv::Mat>> images) {
    images_ = std::move(images);
    status = std::make_shared<modcontrol::ModuleStatus>("", modcontrol::ModuleStatusType::Simulated, std::move(name));
}

ProfileCams::ProfileCams(const devicehub::CamSettings& settings, int count, std::vector<cv::Mat> pinTargets,
                         ExpGainSettings exposure, std::string name, Clock clock)
    : MultiCams(name),
      pinTargets_(std::move(pinTargets)),
      exposure_(exposure),
      simDriver_(std::make_shared<ProfileCamsSimDriver>(count)),
      liveDriver_(std::make_shared<devicehub::UniversalCamsDriver>(settings, count)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {
    // Starts in live mode; SetSimulationMode and SetLiveMode swap the pointer later.
    driver = liveDriver_;
}

void ProfileCams::CheckCamera(int camera) {
    if (camera < 0 || camera >= driver->CamCount()) {
        throw std::out_of_range("Profile camera index " + std::to_string(camera) + " out of range.");
    }
}

std::vector<std::shared_ptr<ProfileModel>> ProfileCams::SnapProfileModels(bool highContrast) {
    std::vector<std::shared_ptr<ProfileModel>> models;
    for (int i = 0; i < driver->CamCount(); ++i) models.push_back(SnapProfileModel(i, highContrast));
    return models;
}

std::shared_ptr<ProfileModel> ProfileCams::SnapProfileModel(int camera, bool highContrast) {
    CheckCamera(camera);
    for (int i = 0; i < 2; ++i) driver->StartGrabbing(i, camera_host::MyTriggerType::HardwareFrameStart);
    SetThroughput(highContrast);
    if (!highContrast) return std::make_shared<ProfileModel>(SnapImageModel(camera));
    return SnapContrastModel(camera);
}

// The laser image in high-contrast mode is the difference of two consecutive frames.
std::shared_ptr<ProfileModel> ProfileCams::SnapContrastModel(int camera) {
    const auto start = clock_();
    std::pair<std::shared_ptr<cv::Mat>, long> a, b;
    long grabs = 0;
    long elapsedMs = 0;
    for (;;) {
        // Even grabs land in b and odd ones in a, so the two slots hold the latest two frames, and
        // they qualify once their frame numbers differ by one. For example, numbers 7 and 9 (a
        // dropped frame) fail; the next grab overwrites b with 10, and 9 with 10 succeeds.
        if (a.first && b.first && (a.second - b.second == 1 || b.second - a.second == 1)) {
            auto diff = std::make_shared<cv::Mat>();
            cv::absdiff(*a.first, *b.first, *diff);
            return std::make_shared<ProfileModel>(std::make_shared<devicehub::ImgModel>(diff, a.second));
        }
        // Checked before each grab using the injected clock, so a test clock can force the
        // timeout. The message reports how many grabs were made.
        if (elapsedMs > 1000) {
            throw std::runtime_error("Grab ContrastImgs over limit 1000ms GrabCount:" + std::to_string(grabs));
        }
        auto frame = driver->SnapImage(camera);
        (grabs % 2 == 0 ? b : a) = std::move(frame);
        ++grabs;
        elapsedMs = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(clock_() - start).count());
    }
}

void ProfileCams::SetExpGain(int camera, float value) {
    CheckCamera(camera);
    if (!std::isfinite(value)) throw std::invalid_argument("Slider value is not a number.");
    const auto [exposure, gain] = SliderToExpGain(exposure_, value);
    driver->SetExposureTime(camera, exposure);
    driver->SetGain(camera, gain);
}

bool ProfileCams::IsConnected() { return GetStatus()->type != modcontrol::ModuleStatusType::Disconnected; }

void ProfileCams::CalibrateByTargets(std::vector<PinPoints> pins) {
    // Incomplete input clears the calibration; a bad request keeps the one there is.
    if (pins.empty() || pins[0].points.empty()) {
        calibrations_.clear();
        return;
    }
    // At throws out_of_range when only one camera's pins were given, rather than clearing.
    if (At(pins, 1).points.empty()) {
        calibrations_.clear();
        return;
    }
    const int count = driver->CamCount();
    if (count <= 0) throw std::runtime_error("No profile camera is bound; nothing to calibrate.");
    std::vector<cv::Mat> imagePoints;
    for (int i = 0; i < count; ++i) {
        const PinPoints& camPins = At(pins, i);
        const cv::Mat& target = At(pinTargets_, i);
        // Each camera needs exactly one detected point per row of its target.
        if (static_cast<int>(camPins.points.size()) != target.rows) {
            throw std::runtime_error("Camera " + std::to_string(i) + " has " + std::to_string(camPins.points.size()) +
                                     " pin points, its target has " + std::to_string(target.rows) + " pins.");
        }
        imagePoints.push_back(*camPins.getPointsMatrix());
    }
    std::vector<visionmath::CameraCalibration> fresh;
    for (int k = 0; k < count; ++k) {
        // Picks the partner camera: camera 0 pairs with 1 and every later camera with the one
        // before, so with two cameras each calibrates against the other.
        const int h = k == 0 ? 1 : k - 1;
        const cv::Mat& ownPoints = At(imagePoints, k);
        const cv::Mat& partnerPoints = At(imagePoints, h);
        // The object and image lists line up entry by entry: four copies of the camera's own
        // target and points, then the partner's. The unchecked index k was already checked by At
        // in the loop above.
        std::vector<cv::Mat> objects(4, pinTargets_[static_cast<size_t>(k)]);
        objects.push_back(At(pinTargets_, h));
        std::vector<cv::Mat> images(4, ownPoints);
        images.push_back(partnerPoints);
        const camera_host::CameraInfo info = driver->GetCameraInfo(k);
        fresh.emplace_back();
        fresh.back().CalibrateSimple(objects, images, info.size);
    }
    // Only reached when every camera calibrated, so a throw anywhere above keeps the previous
    // calibrations.
    calibrations_ = std::move(fresh);
}

std::vector<visionmath::CameraCalibration> ProfileCams::GetCalibration() const { return calibrations_; }

camera_host::CameraInfo ProfileCams::GetCameraInfo(int camera) {
    CheckCamera(camera);
    return driver->GetCameraInfo(camera);
}

bool ProfileCams::HighThroughputSupport() {
    for (int i = 0; i < driver->CamCount(); ++i) {
        // An empty camera list gives true, since no camera fails the check.
        if (driver->GetCameraInfo(i).throughputLimitMax < kHighThroughputMax) return false;
    }
    return true;
}

void ProfileCams::SetThroughput(bool high) {
    // Writes only on a mode change. This relies on ConnectChange having put the cameras and the
    // cache in step at low throughput.
    if (high != highThroughput_) {
        for (int i = 0; i < driver->CamCount(); ++i) driver->SetThroughput(i, high ? kHighThroughput : kLowThroughput);
    }
    highThroughput_ = high;
}

void ProfileCams::ConnectChange(bool connected) {
    if (!connected) return;
    for (int i = 0; i < driver->CamCount(); ++i) driver->SetThroughput(i, kLowThroughput);
    highThroughput_ = false;
}

void ProfileCams::DeInit() {
    simDriver_->DeInit();
    liveDriver_->DeInit();
}

void ProfileCams::SetLiveMode() { driver = liveDriver_; }

void ProfileCams::SetSimulationMode(std::string name, std::vector<std::shared_ptr<cv::Mat>> images) {
    simDriver_->SetSimualtionData(std::move(name), std::move(images));
    driver = simDriver_;
}

}  // namespace veredodiz
