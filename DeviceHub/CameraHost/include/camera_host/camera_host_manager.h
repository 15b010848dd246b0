// The process-wide registry through which every camera is reached.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "camera_host/camera_host.h"

namespace camera_host {

struct RegisteredCamera {
    CameraHost* host = nullptr;  // not owning
    int group = -1;              // exclusivity group; -1 means none
};

// Owns the camera hosts, remembers which host registered which serial in which
// group, and forwards camera operations to that host. A camera of one group
// that grabs or snaps stops the cameras of every other group first.
// No lock: hub thread only.
class CameraHostManager {
public:
    using HostFactory = std::function<std::unique_ptr<CameraHost>()>;

    static CameraHostManager& Instance();

    // The factory Init uses to create its host. Tests install their own.
    static void SetHostFactory(HostFactory factory);
    static HostFactory DefaultHostFactory();
    // Drops every host and registration without de-initialising (between tests).
    void Reset();

    void Init();
    void DeInit();
    void UpdateDeviceList();
    std::vector<CameraInfo> FindCameras(const std::vector<std::string>& models);
    void RegisterCamera(const std::string& serial, int group);
    void RemoveCamera(const std::string& serial);
    std::vector<CameraInfo> GetUnregisteredCameras();
    void StartGrabbing(const std::string& serial, MyTriggerType trigger);
    void StopGrabbing(const std::string& serial);
    std::pair<std::shared_ptr<cv::Mat>, long> SnapImage(const std::string& serial, bool softwareTrigger);
    void SetGain(const std::string& serial, float value);
    void SetExposureTime(const std::string& serial, float value);
    void SetBalanceWhiteAuto(const std::string& serial, const std::string& mode);
    void SetThroughPut(const std::string& serial, long value);
    void SetThroughputLimitMode(const std::string& serial, bool on);
    void SetRGB8Format(const std::string& serial);
    // Sends 1 - 0.6 x, limited to 0.4 .. 1.0.
    void SetGammaCorrection(const std::string& serial, float x);
    CameraInfo GetCameraInfo(const std::string& serial);
    int GetGroup(const std::string& serial) const;
    void SetGroup(const std::string& serial, int group);

    std::vector<std::unique_ptr<CameraHost>> hosts;
    bool initialised = false;
    std::unordered_map<std::string, RegisteredCamera> registeredCameras;

private:
    CameraHostManager() = default;
    CameraHost* GetRegisteredHost(const std::string& serial) const;
    void EnforceGroupExclusivity(const std::string& serial);

    static HostFactory& Factory();
};

}  // namespace camera_host
