// The profile camera pair: handler interface, device, and the driver that serves a simulation set.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "camera_host/camera_info.h"
#include "devicedrivers/universal_cams_driver.h"
#include "hubsystem/cam_device.h"
#include "hubsystem/cam_driver.h"
#include "hubsystem/qor_system/exp_gain.h"
#include "hubsystem/settings.h"
#include "hubsystem/sim_driver.h"
#include "visionmath/camera_calibration.h"

namespace cv {
class Mat;
}

namespace veredodiz {

class ProfileModel;
class PinPoints;

// How tasks and the console reach the profile cameras. Hub thread only.
class ProfileCamsHandler {
public:
    virtual std::vector<std::shared_ptr<ProfileModel>> SnapProfileModels(bool highContrast) = 0;
    virtual std::shared_ptr<ProfileModel> SnapProfileModel(int camera, bool highContrast) = 0;
    virtual void SetExpGain(int camera, float value) = 0;
    virtual bool IsConnected() = 0;
    virtual void CalibrateByTargets(std::vector<PinPoints> pins) = 0;
    virtual std::vector<visionmath::CameraCalibration> GetCalibration() const = 0;
    virtual camera_host::CameraInfo GetCameraInfo(int camera) = 0;
    virtual bool HighThroughputSupport() = 0;
    virtual void SetThroughput(bool high) = 0;

protected:
    ~ProfileCamsHandler() = default;
};

// Serves one image set in place of the cameras; every frame number is 0. Hub thread only.
class ProfileCamsSimDriver : public devicehub::CamsDriver, public hubsystem::SimDriver {
public:
    explicit ProfileCamsSimDriver(int count);

    int CamCount() override;
    std::pair<std::shared_ptr<cv::Mat>, long> SnapImage(int index) override;
    camera_host::CameraInfo GetCameraInfo(int index) override;
    void SetExposureTime(int, float) override {}
    void SetGain(int, float) override {}
    void SetBalanceWhiteAuto(int, std::string) override {}
    void StartGrabbing(int, camera_host::MyTriggerType) override {}
    void SetThroughput(int, long) override {}
    void SetThroughputLimitMode(int, bool) override {}

    void SetSimualtionData(std::string name, std::vector<std::shared_ptr<cv::Mat>> images);

private:
    const cv::Mat& ImageAt(int index) const;

    int count_;
    std::vector<std::shared_ptr<cv::Mat>> images_;
};

// The two profile cameras as one device, over the live driver or the simulation driver.
// Hub thread only.
class ProfileCams : public devicehub::MultiCams<devicehub::CamsDriver>, public ProfileCamsHandler {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    ProfileCams(const devicehub::CamSettings& settings, int count, std::vector<cv::Mat> pinTargets,
                ExpGainSettings exposure, std::string name, Clock clock = {});

    std::vector<std::shared_ptr<ProfileModel>> SnapProfileModels(bool highContrast) override;
    std::shared_ptr<ProfileModel> SnapProfileModel(int camera, bool highContrast) override;
    // Refuses a slider value that is not finite (std::invalid_argument) before the camera is touched.
    void SetExpGain(int camera, float value) override;
    bool IsConnected() override;
    void CalibrateByTargets(std::vector<PinPoints> pins) override;
    std::vector<visionmath::CameraCalibration> GetCalibration() const override;
    camera_host::CameraInfo GetCameraInfo(int camera) override;
    bool HighThroughputSupport() override;
    void SetThroughput(bool high) override;

    void ConnectChange(bool connected) override;
    // Both drivers: the live cameras are released even while the simulation is in use.
    void DeInit() override;

    void SetLiveMode();
    void SetSimulationMode(std::string name, std::vector<std::shared_ptr<cv::Mat>> images);

private:
    void CheckCamera(int camera);
    std::shared_ptr<ProfileModel> SnapContrastModel(int camera);

    std::vector<visionmath::CameraCalibration> calibrations_;
    std::vector<cv::Mat> pinTargets_;
    ExpGainSettings exposure_;
    bool highThroughput_ = false;
    std::shared_ptr<ProfileCamsSimDriver> simDriver_;
    std::shared_ptr<devicehub::UniversalCamsDriver> liveDriver_;
    Clock clock_;
};

}  // namespace veredodiz
