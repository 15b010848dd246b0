// The several-camera driver.
#include "devicedrivers/universal_cams_driver.h"

#include <stdexcept>

#include "camera_host/camera_host_manager.h"

namespace devicehub {

namespace {
camera_host::CameraHostManager& Manager() { return camera_host::CameraHostManager::Instance(); }
}  // namespace

UniversalCamsDriver::UniversalCamsDriver(const CamSettings& settings, int count) : count(count), settings(settings) {}

void UniversalCamsDriver::Cycle() {}

std::shared_ptr<modcontrol::ModuleStatus> UniversalCamsDriver::GetStatus() {
    return std::make_shared<modcontrol::ModuleStatus>(
        "", serials.empty() ? modcontrol::ModuleStatusType::Disconnected : modcontrol::ModuleStatusType::Connected,
        "");
}

void UniversalCamsDriver::Reconnect() {
    const auto found = Manager().FindCameras(settings.models);
    if (static_cast<int>(found.size()) == count) {
        if (!serials.empty()) return;
        try {
            for (const auto& camera : found) {
                Manager().RegisterCamera(camera.serialNumber, settings.group);
                serials.push_back(camera.serialNumber);
            }
        } catch (...) {
            // Half a set is no use to the device: give back what was taken.
            ReleaseAllQuietly();
            throw;
        }
        return;
    }
    // Each serial goes before its release: the manager forgets a camera even
    // when its host fails to let it go, so a kept serial could never be released
    // again. An error midway leaves only cameras the manager still holds.
    while (!serials.empty()) {
        const std::string serial = serials.front();
        serials.erase(serials.begin());
        Manager().RemoveCamera(serial);
    }
}

void UniversalCamsDriver::ReleaseAllQuietly() {
    for (const auto& serial : serials) {
        try {
            Manager().RemoveCamera(serial);
        } catch (...) {
            // Nothing more can be done for this camera; the others still go.
        }
    }
    serials.clear();
}

void UniversalCamsDriver::DeInit() { ReleaseAllQuietly(); }

int UniversalCamsDriver::CamCount() { return static_cast<int>(serials.size()); }

const std::string& UniversalCamsDriver::SerialAt(int index) const {
    if (index < 0 || index >= static_cast<int>(serials.size())) {
        throw std::out_of_range("UniversalCamsDriver: camera index " + std::to_string(index) + " out of range.");
    }
    return serials[static_cast<std::size_t>(index)];
}

std::pair<std::shared_ptr<cv::Mat>, long> UniversalCamsDriver::SnapImage(int index) {
    return Manager().SnapImage(SerialAt(index), false);
}

camera_host::CameraInfo UniversalCamsDriver::GetCameraInfo(int index) {
    return Manager().GetCameraInfo(SerialAt(index));
}

void UniversalCamsDriver::SetExposureTime(int index, float value) {
    Manager().SetExposureTime(SerialAt(index), value);
}

void UniversalCamsDriver::SetGain(int index, float value) { Manager().SetGain(SerialAt(index), value); }

void UniversalCamsDriver::SetBalanceWhiteAuto(int index, std::string mode) {
    Manager().SetBalanceWhiteAuto(SerialAt(index), mode);
}

void UniversalCamsDriver::StartGrabbing(int index, camera_host::MyTriggerType trigger) {
    Manager().StartGrabbing(SerialAt(index), trigger);
}

void UniversalCamsDriver::SetThroughput(int index, long value) { Manager().SetThroughPut(SerialAt(index), value); }

void UniversalCamsDriver::SetThroughputLimitMode(int index, bool on) {
    Manager().SetThroughputLimitMode(SerialAt(index), on);
}

}  // namespace devicehub
