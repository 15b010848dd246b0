// The fake station devices.
#include "frontend_fakes/fake_station.h"

#include <sstream>
#include <stdexcept>
#include <utility>

#include "hubsystem/img_model.h"
#include "hubsystem/qor_system/models/photo_model.h"
#include "hubsystem/qor_system/models/profile_model.h"

namespace frontend_fakes {

namespace {

// bools print as " true" or " false" rather than the stream's 1 or 0. Other values print through
// the stream after a space; Arg(3) gives " 3".
std::string Arg(bool v) { return v ? " true" : " false"; }
template <class T>
std::string Arg(T v) {
    std::ostringstream out;
    out << ' ' << v;
    return out.str();
}

}  // namespace

// Logs the full record, then runs the hook for the exact record (for example
// "controller.SetRingLight 2"), then the hook for the bare op. When the record equals the op, only
// one lookup is made. A hook that throws stops the second.
void Script::Call(const std::string& op, const std::string& record) {
    testsupport::Record(log, record);
    for (const std::string& key : {record, op}) {
        auto it = failures.find(key);
        if (it != failures.end() && it->second) it->second();
        if (record == op) break;
    }
}

// ---- controller ----

bool FakeController::GetPedalPushed() {
    // Disconnected, it defers to the base handler. Connected, it returns the pending push and
    // clears it, so each push is reported once.
    script->Call("controller.GetPedalPushed", "controller.GetPedalPushed");
    if (!connected) return QORControllerHandler::GetPedalPushed();
    return std::exchange(pedal, false);
}

void FakeController::SetPhotoLight(bool on) {
    script->Call("controller.SetPhotoLight", "controller.SetPhotoLight" + Arg(on));
    // Disconnected, the base handler is also called. The state is stored either way.
    if (!connected) QORControllerHandler::SetPhotoLight(on);
    photoLight = on;
}

void FakeController::SetRingLight(int segment) {
    script->Call("controller.SetRingLight", "controller.SetRingLight" + Arg(segment));
    if (!connected) QORControllerHandler::SetRingLight(segment);
    ringLight = segment;
}

void FakeController::SetLaser(bool on) {
    script->Call("controller.SetLaser", "controller.SetLaser" + Arg(on));
    if (!connected) QORControllerHandler::SetLaser(on);
    laser = on;
}

bool FakeController::IsConnected() {
    script->Call("controller.IsConnected", "controller.IsConnected");
    return connected;
}

void FakeController::SetHighContrast(bool on) {
    script->Call("controller.SetHighContrast", "controller.SetHighContrast" + Arg(on));
    if (!connected) QORControllerHandler::SetHighContrast(on);
    highContrast = on;
}

veredodiz::ControllerCapabilities FakeController::GetCapabilities() {
    script->Call("controller.GetCapabilities", "controller.GetCapabilities");
    // Disconnected, the base handler supplies the capabilities instead of the stored set.
    if (!connected) return QORControllerHandler::GetCapabilities();
    return capabilities;
}

// ---- photo camera ----

std::shared_ptr<veredodiz::PhotoModel> FakePhotoCam::SnapPhotoModel(bool oneShot) {
    // Queued frames are used first, in order; once they run out, image is returned every time. An
    // empty matrix throws. The clone keeps callers from changing a queued or stored frame.
    script->Call("photo.SnapPhotoModel", "photo.SnapPhotoModel" + Arg(oneShot));
    cv::Mat next;
    if (!frames.empty()) {
        next = frames.front();
        frames.pop_front();
    } else {
        next = image;
    }
    if (next.empty()) throw std::runtime_error("no image");
    auto record = std::make_shared<devicehub::ImgModel>(std::make_shared<cv::Mat>(next.clone()), frame);
    return std::make_shared<veredodiz::PhotoModel>(record);
}

void FakePhotoCam::AutoWB() { script->Call("photo.AutoWB", "photo.AutoWB"); }

void FakePhotoCam::SetExpGain(float value) { script->Call("photo.SetExpGain", "photo.SetExpGain" + Arg(value)); }

void FakePhotoCam::SetColorCalibration(const visionmath::ColorCalibration& value) {
    script->Call("photo.SetColorCalibration", "photo.SetColorCalibration");
    calibration = value;
}

std::optional<visionmath::ColorCalibration> FakePhotoCam::GetColorCalibration() const {
    script->Call("photo.GetColorCalibration", "photo.GetColorCalibration");
    // Throws when uncalibrated, so the optional it returns is always engaged.
    if (!calibration) throw std::runtime_error("PhotoCam is not calibrated");
    return calibration;
}

bool FakePhotoCam::IsCalibrated() const {
    script->Call("photo.IsCalibrated", "photo.IsCalibrated");
    return calibration.has_value();
}

void FakePhotoCam::SetGammaCorrection(float gamma) {
    script->Call("photo.SetGammaCorrection", "photo.SetGammaCorrection" + Arg(gamma));
}

bool FakePhotoCam::IsConnected() {
    script->Call("photo.IsConnected", "photo.IsConnected");
    return connected;
}

std::optional<camera_host::CameraInfo> FakePhotoCam::GetCameraInfo() {
    script->Call("photo.GetCameraInfo", "photo.GetCameraInfo");
    return info;
}

// ---- profile cameras ----

std::shared_ptr<veredodiz::ProfileModel> FakeProfileCams::Snap(int camera) {
    // at() throws std::out_of_range for a camera index past images. Each snap gets a clone of the
    // stored image.
    const cv::Mat& source = images.at(static_cast<size_t>(camera));
    auto record = std::make_shared<devicehub::ImgModel>(std::make_shared<cv::Mat>(source.clone()), frame);
    return std::make_shared<veredodiz::ProfileModel>(record);
}

// One model per stored image, in index order. highContrast is only recorded.
std::vector<std::shared_ptr<veredodiz::ProfileModel>> FakeProfileCams::SnapProfileModels(bool highContrast) {
    script->Call("profile.SnapProfileModels", "profile.SnapProfileModels" + Arg(highContrast));
    std::vector<std::shared_ptr<veredodiz::ProfileModel>> models;
    for (size_t i = 0; i < images.size(); ++i) models.push_back(Snap(static_cast<int>(i)));
    return models;
}

std::shared_ptr<veredodiz::ProfileModel> FakeProfileCams::SnapProfileModel(int camera, bool highContrast) {
    script->Call("profile.SnapProfileModel", "profile.SnapProfileModel" + Arg(camera) + Arg(highContrast));
    return Snap(camera);
}

// Only recorded; the value is dropped.
void FakeProfileCams::SetExpGain(int camera, float value) {
    script->Call("profile.SetExpGain", "profile.SetExpGain" + Arg(camera) + Arg(value));
}

bool FakeProfileCams::IsConnected() {
    script->Call("profile.IsConnected", "profile.IsConnected");
    return connected;
}

// The pins are kept. The calibrate hook, if set, may fill calibrations; without it, calibrations
// stay as they were.
void FakeProfileCams::CalibrateByTargets(std::vector<veredodiz::PinPoints> pins) {
    script->Call("profile.CalibrateByTargets", "profile.CalibrateByTargets" + Arg(static_cast<int>(pins.size())));
    lastPins = pins;
    if (calibrate) calibrate(pins, calibrations);
}

std::vector<visionmath::CameraCalibration> FakeProfileCams::GetCalibration() const {
    script->Call("profile.GetCalibration", "profile.GetCalibration");
    return calibrations;
}

camera_host::CameraInfo FakeProfileCams::GetCameraInfo(int camera) {
    script->Call("profile.GetCameraInfo", "profile.GetCameraInfo" + Arg(camera));
    // Like Snap, at() throws on an index past infos.
    return infos.at(static_cast<size_t>(camera));
}

bool FakeProfileCams::HighThroughputSupport() {
    script->Call("profile.HighThroughputSupport", "profile.HighThroughputSupport");
    return highThroughputSupport;
}

// Only recorded; no state changes.
void FakeProfileCams::SetThroughput(bool high) {
    script->Call("profile.SetThroughput", "profile.SetThroughput" + Arg(high));
}

}  // namespace frontend_fakes
