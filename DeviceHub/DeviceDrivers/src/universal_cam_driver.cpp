// The one-camera driver.
#include "devicedrivers/universal_cam_driver.h"

#include <utility>

#include "bound_cameras.h"
#include "camera_host/camera_host_manager.h"

namespace devicehub {

namespace {
camera_host::CameraHostManager& Manager() { return camera_host::CameraHostManager::Instance(); }
}  // namespace

UniversalCamDriver::UniversalCamDriver(const CamSettings& settings) : settings(settings) {}

void UniversalCamDriver::Cycle() {}

std::shared_ptr<modcontrol::ModuleStatus> UniversalCamDriver::GetStatus() {
    return std::make_shared<modcontrol::ModuleStatus>(
        "", serial ? modcontrol::ModuleStatusType::Connected : modcontrol::ModuleStatusType::Disconnected, "");
}

void UniversalCamDriver::Reconnect() {
    const auto found = Manager().FindCameras(settings.models);
    if (found.size() == 1 && serial == found.front().serialNumber && !bound_cameras::AnyPluggedBack({*serial})) {
        return;
    }
    if (serial) {
        // The bound camera went away, another one took its place, or it was
        // plugged back and the camera held here has lost its device. It is
        // released first and the new one bound at the next reconnect, so the
        // device sees the link go down and up and sets the new camera up.
        // The serial goes before the release: the manager forgets the camera
        // even when its host fails to let it go.
        const std::string released = *std::exchange(serial, std::nullopt);
        Manager().RemoveCamera(released);
        return;
    }
    if (found.size() == 1) {
        Manager().RegisterCamera(found.front().serialNumber, settings.group);
        serial = found.front().serialNumber;
    }
}

void UniversalCamDriver::DeInit() {
    if (!serial) return;
    try {
        Manager().RemoveCamera(*serial);
    } catch (...) {
        // Shutdown goes on; the camera is given up either way.
    }
    serial.reset();
}

std::optional<camera_host::CameraInfo> UniversalCamDriver::GetCameraInfo() {
    if (!serial) return std::nullopt;
    return Manager().GetCameraInfo(*serial);
}

std::pair<std::shared_ptr<cv::Mat>, long> UniversalCamDriver::SnapImage(bool softwareTrigger) {
    return Manager().SnapImage(serial.value(), softwareTrigger);
}

void UniversalCamDriver::SetWB(std::string mode) { Manager().SetBalanceWhiteAuto(serial.value(), mode); }

void UniversalCamDriver::SetExposureTime(int value) {
    Manager().SetExposureTime(serial.value(), static_cast<float>(value));
}

void UniversalCamDriver::SetGain(int value) { Manager().SetGain(serial.value(), static_cast<float>(value)); }

void UniversalCamDriver::StartGrabbing(camera_host::MyTriggerType trigger) {
    Manager().StartGrabbing(serial.value(), trigger);
}

void UniversalCamDriver::SetRGB8Format() { Manager().SetRGB8Format(serial.value()); }

void UniversalCamDriver::SetGammaCorrection(float value) { Manager().SetGammaCorrection(serial.value(), value); }

void UniversalCamDriver::SetThroughputLimitMode(bool on) { Manager().SetThroughputLimitMode(serial.value(), on); }

}  // namespace devicehub
