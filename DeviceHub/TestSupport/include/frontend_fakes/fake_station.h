// Fake station devices behind the facade: a controller handler, a photo camera and profile cameras that record calls.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "camera_host/camera_info.h"
#include "hubsystem/qor_system/models/pin_points.h"
#include "hubsystem/qor_system/photo_cam.h"
#include "hubsystem/qor_system/profile_cams.h"
#include "hubsystem/qor_system/qor_controller_handler.h"
#include "testsupport/call_log.h"
#include "visionmath/camera_calibration.h"
#include "visionmath/color_calibration.h"

namespace frontend_fakes {

// Every call on a fake device is recorded in the shared log as
// "<device>.<Operation>" followed by its arguments, each after one space
// (bools as true/false, numbers as a stream prints them: "photo.SetExpGain 0.5").
// Then the script entry for the whole record, if any, runs, and after it the
// entry for "<device>.<Operation>"; either may throw to fail the call before it
// takes effect. Test thread (or the hub thread of a test) only.
struct Script {
    explicit Script(std::shared_ptr<testsupport::CallLog> log) : log(std::move(log)) {}

    // Records and runs the script; `op` is "<device>.<Operation>", `record` the whole entry.
    void Call(const std::string& op, const std::string& record);

    std::shared_ptr<testsupport::CallLog> log;
    std::map<std::string, std::function<void()>> failures;
};

// Makes a script entry that throws `error` on the n-th call it sees (1-based) and on no other.
template <class E>
std::function<void()> FailOnCall(int n, E error) {
    return [n, error, seen = 0]() mutable {
        if (++seen == n) throw error;
    };
}

// The controller box as the tasks see it ("controller."). While `connected` is
// false every operation but IsConnected refuses as a controller that is not
// there does ("Serial Device not Connecte(d)"), after being recorded.
class FakeController final : public veredodiz::QORControllerHandler {
public:
    explicit FakeController(std::shared_ptr<Script> script) : script(std::move(script)) {}

    bool GetPedalPushed() override;  // read and clear of `pedal`
    void SetPhotoLight(bool on) override;
    void SetRingLight(int segment) override;
    void SetLaser(bool on) override;
    bool IsConnected() override;
    void SetHighContrast(bool on) override;
    veredodiz::ControllerCapabilities GetCapabilities() override;

    std::shared_ptr<Script> script;
    bool connected = true;
    bool pedal = false;
    veredodiz::ControllerCapabilities capabilities{true, true, 1, 6, 2};
    // What was last switched: -1 until set.
    int photoLight = -1, ringLight = -1, laser = -1, highContrast = -1;
};

// The photo camera ("photo."). A snap hands out a deep copy of the next queued
// frame, or of `image` once the queue is empty, with frame number `frame`; a
// snap without any image fails with std::runtime_error "no image".
class FakePhotoCam final : public veredodiz::PhotoCamHandler {
public:
    explicit FakePhotoCam(std::shared_ptr<Script> script) : script(std::move(script)) {}

    std::shared_ptr<veredodiz::PhotoModel> SnapPhotoModel(bool oneShot) override;
    void AutoWB() override;
    void SetExpGain(float value) override;
    void SetColorCalibration(const visionmath::ColorCalibration& calibration) override;
    // "PhotoCam is not calibrated" until a calibration is set.
    std::optional<visionmath::ColorCalibration> GetColorCalibration() const override;
    bool IsCalibrated() const override;
    void SetGammaCorrection(float gamma) override;
    bool IsConnected() override;
    std::optional<camera_host::CameraInfo> GetCameraInfo() override;

    std::shared_ptr<Script> script;
    std::deque<cv::Mat> frames;
    cv::Mat image;
    long frame = 0;
    std::optional<visionmath::ColorCalibration> calibration;
    bool connected = true;
    std::optional<camera_host::CameraInfo> info;
};

// The profile camera pair ("profile."). Camera i snaps a deep copy of
// `images[i]` with frame number `frame`; an index outside `images` fails with
// std::out_of_range. Calibration stores the pins it was given and, when
// `calibrate` is set, lets it fill `calibrations`.
class FakeProfileCams final : public veredodiz::ProfileCamsHandler {
public:
    explicit FakeProfileCams(std::shared_ptr<Script> script) : script(std::move(script)) {}

    std::vector<std::shared_ptr<veredodiz::ProfileModel>> SnapProfileModels(bool highContrast) override;
    std::shared_ptr<veredodiz::ProfileModel> SnapProfileModel(int camera, bool highContrast) override;
    void SetExpGain(int camera, float value) override;
    bool IsConnected() override;
    void CalibrateByTargets(std::vector<veredodiz::PinPoints> pins) override;
    std::vector<visionmath::CameraCalibration> GetCalibration() const override;
    camera_host::CameraInfo GetCameraInfo(int camera) override;
    bool HighThroughputSupport() override;
    void SetThroughput(bool high) override;

    std::shared_ptr<Script> script;
    std::vector<cv::Mat> images;
    long frame = 0;
    bool connected = true;
    bool highThroughputSupport = true;
    std::vector<camera_host::CameraInfo> infos;  // per camera; an index outside fails with std::out_of_range
    std::vector<visionmath::CameraCalibration> calibrations;
    std::vector<veredodiz::PinPoints> lastPins;
    std::function<void(const std::vector<veredodiz::PinPoints>&, std::vector<visionmath::CameraCalibration>&)>
        calibrate;

private:
    std::shared_ptr<veredodiz::ProfileModel> Snap(int camera);
};

}  // namespace frontend_fakes
