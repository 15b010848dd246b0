// A camera host over imaginary cameras that records every call and can be told to fail.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "camera_host/camera_host.h"
#include "camera_host/camera_host_manager.h"
#include "testsupport/call_log.h"

namespace testsupport {

// Cameras plugged in are `attached`; UpdateDeviceList copies them to the
// enumerated set that HasCamera and FindCameras see. Each call is recorded as
// "host.<Operation>" followed by " <serial>" when it addresses a camera; an
// entry in `failures` for the operation's name runs (and may throw) after the
// call is recorded and before it takes effect.
class FakeCameraHost : public camera_host::CameraHost {
public:
    struct Camera {
        std::string model;
        bool open = false;
        bool grabbing = false;
        camera_host::MyTriggerType trigger = camera_host::MyTriggerType::FreeRun;
        float gamma = 0;
    };

    explicit FakeCameraHost(std::shared_ptr<CallLog> log = nullptr) : log(std::move(log)) {}

    // Plugs a camera in and enumerates it at once.
    void Attach(const std::string& serial, const std::string& model = "m");

    void Init() override;
    void DeInit() override;
    void UpdateDeviceList() override;
    std::vector<camera_host::CameraInfo> FindCameras(const std::vector<std::string>& models) override;
    bool HasCamera(const std::string& serial) const override;
    void RegisterCamera(const std::string& serial) override;
    void RemoveCamera(const std::string& serial) override;
    std::vector<camera_host::CameraInfo> GetUnregisteredCameras() override;
    std::pair<std::shared_ptr<cv::Mat>, long> SnapImage(const std::string& serial, bool softwareTrigger) override;
    void StartGrabbing(const std::string& serial) override;
    void StopGrabbing(const std::string& serial) override;
    bool IsGrabbing(const std::string& serial) const override;
    camera_host::MyTriggerType GetTriggerMode(const std::string& serial) const override;
    void SetTriggerMode(const std::string& serial, camera_host::MyTriggerType trigger) override;
    void SetGain(const std::string& serial, float value) override;
    void SetExposureTime(const std::string& serial, float value) override;
    void SetBalanceWhiteAuto(const std::string& serial, const std::string& mode) override;
    void SetThroughPut(const std::string& serial, long value) override;
    void SetThroughputLimitMode(const std::string& serial, bool on) override;
    void SetRGB8Format(const std::string& serial) override;
    void SetGammaCorrection(const std::string& serial, float value) override;
    camera_host::CameraInfo GetCameraInfo(const std::string& serial) override;

    std::shared_ptr<CallLog> log;
    std::map<std::string, std::function<void()>> failures;
    std::map<std::string, Camera> attached;
    std::set<std::string> enumerated;
    std::map<std::string, Camera> cameras;  // open cameras by serial

private:
    void Call(const std::string& op, const std::string& serial = {}) const;
    Camera& Open(const std::string& serial);
    const Camera& Open(const std::string& serial) const;
};

// Installs a factory that makes FakeCameraHosts for the camera host manager
// and resets the manager; undoes both on destruction.
class FakeHostInstaller {
public:
    explicit FakeHostInstaller(std::shared_ptr<CallLog> log = nullptr);
    ~FakeHostInstaller();
    FakeHostInstaller(const FakeHostInstaller&) = delete;
    FakeHostInstaller& operator=(const FakeHostInstaller&) = delete;

    // The host the manager created last; null before its first Init.
    FakeCameraHost* host = nullptr;
    int created = 0;
    // Runs on every new host before the manager sees it (attach cameras, set failures).
    std::function<void(FakeCameraHost&)> prepare;
};

}  // namespace testsupport
