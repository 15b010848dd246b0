// The several-camera driver.
#include "devicedrivers/universal_cams_driver.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "bound_cameras.h"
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
        if (serials.empty()) {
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
        std::vector<std::string> attached;
        for (const auto& camera : found) attached.push_back(camera.serialNumber);
        if (attached == serials && !bound_cameras::AnyPluggedBack(serials)) return;
        // A camera of the set was swapped for another, or plugged back so that
        // the camera held here has lost its device: the whole set goes now and
        // the new one is bound at the next reconnect.
    }
    ReleaseAll();
}

void UniversalCamsDriver::ReleaseAll() {
    // Every camera goes even when one of them fails to: the manager forgets a
    // camera whose host cannot let it go, and a driver left holding part of its
    // set would report connected with a camera missing.
    std::exception_ptr firstError;
    for (const auto& serial : std::exchange(serials, {})) {
        try {
            Manager().RemoveCamera(serial);
        } catch (...) {
            if (!firstError) firstError = std::current_exception();
        }
    }
    if (firstError) std::rethrow_exception(firstError);
}

void UniversalCamsDriver::ReleaseAllQuietly() {
    try {
        ReleaseAll();
    } catch (...) {
        // Nothing more can be done; every camera has been given up.
    }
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
