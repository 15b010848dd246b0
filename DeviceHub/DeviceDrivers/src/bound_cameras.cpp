// Checks of the cameras the drivers have bound.
#include "bound_cameras.h"

#include <algorithm>

#include "camera_host/camera_host_manager.h"

namespace devicehub::bound_cameras {

namespace {

// A serial number without leading zeros when it is all decimal digits; other texts as they are.
std::string Canonical(const std::string& serial) {
    if (serial.empty() || !std::all_of(serial.begin(), serial.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return serial;
    }
    const auto first = serial.find_first_not_of('0');
    return first == std::string::npos ? "0" : serial.substr(first);
}

}  // namespace

bool AnyPluggedBack(const std::vector<std::string>& bound) {
    if (bound.empty()) return false;
    for (const auto& device : camera_host::CameraHostManager::Instance().GetUnregisteredCameras()) {
        const std::string serial = Canonical(device.serialNumber);
        for (const auto& held : bound) {
            if (Canonical(held) == serial) return true;
        }
    }
    return false;
}

}  // namespace devicehub::bound_cameras
