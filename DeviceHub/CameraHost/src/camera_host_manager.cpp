// The camera registry: routing, exclusivity groups and the host's life cycle.
#include "camera_host/camera_host_manager.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "pylon_host.h"

namespace camera_host {

// Function-local static: built on the first call and kept until the program exits; the class takes
// no lock.
CameraHostManager& CameraHostManager::Instance() {
    static CameraHostManager manager;
    return manager;
}

// Holds the default factory until SetHostFactory replaces it; Init reads it on each fresh start,
// so a factory set before Init decides which host gets created.
CameraHostManager::HostFactory& CameraHostManager::Factory() {
    static HostFactory factory = DefaultHostFactory();
    return factory;
}

CameraHostManager::HostFactory CameraHostManager::DefaultHostFactory() {
    return [] { return std::unique_ptr<CameraHost>(std::make_unique<PylonHost>()); };
}

void CameraHostManager::SetHostFactory(HostFactory factory) {
    // An empty function is never stored: passing none restores the default, so Init always has
    // something to call.
    Factory() = factory ? std::move(factory) : DefaultHostFactory();
}

// Unlike DeInit, this neither checks for registrations nor calls the hosts' DeInit; destroying the
// hosts is the only teardown.
void CameraHostManager::Reset() {
    registeredCameras.clear();
    hosts.clear();
    initialised = false;
}

// A second Init does nothing; otherwise exactly one host is created from the factory and
// initialised.
void CameraHostManager::Init() {
    if (initialised) return;
    hosts.clear();
    hosts.push_back(Factory()());
    for (auto& host : hosts) host->Init();
    initialised = true;
}

void CameraHostManager::DeInit() {
    // Refuses while any camera is registered and leaves hosts and the initialised flag as they
    // were.
    if (!registeredCameras.empty()) {
        throw std::runtime_error("CameraHostManager::DeInit: " + std::to_string(registeredCameras.size()) +
                                 " camera(s) still registered - device DeInit must release them first.");
    }
    // Hosts are de-initialised in reverse order of creation.
    for (auto it = hosts.rbegin(); it != hosts.rend(); ++it) (*it)->DeInit();
    hosts.clear();
    initialised = false;
}

void CameraHostManager::UpdateDeviceList() {
    for (auto& host : hosts) host->UpdateDeviceList();
}

std::vector<CameraInfo> CameraHostManager::FindCameras(const std::vector<std::string>& models) {
    std::vector<CameraInfo> all;
    for (auto& host : hosts) {
        auto found = host->FindCameras(models);
        all.insert(all.end(), found.begin(), found.end());
    }
    return all;
}

// The first host that knows the serial wins. If its RegisterCamera throws, no entry is written;
// registering a serial again overwrites its entry with the new group.
void CameraHostManager::RegisterCamera(const std::string& serial, int group) {
    for (auto& host : hosts) {
        if (!host->HasCamera(serial)) continue;
        host->RegisterCamera(serial);
        registeredCameras[serial] = RegisteredCamera{host.get(), group};
        return;
    }
    throw std::runtime_error("CameraHostManager: no host knows camera '" + serial +
                             "'. Call FindCameras first or check connection.");
}

void CameraHostManager::RemoveCamera(const std::string& serial) {
    CameraHost* host = GetRegisteredHost(serial);
    // The entry goes even when the host fails: the driver has let the camera go
    // either way, and a stale entry would block DeInit for the rest of the run.
    registeredCameras.erase(serial);
    host->RemoveCamera(serial);
}

std::vector<CameraInfo> CameraHostManager::GetUnregisteredCameras() {
    std::vector<CameraInfo> all;
    for (auto& host : hosts) {
        auto found = host->GetUnregisteredCameras();
        all.insert(all.end(), found.begin(), found.end());
    }
    return all;
}

CameraHost* CameraHostManager::GetRegisteredHost(const std::string& serial) const {
    auto it = registeredCameras.find(serial);
    if (it == registeredCameras.end()) {
        throw std::runtime_error("CameraHostManager: no registered camera '" + serial +
                                 "' for the requested operation.");
    }
    return it->second.host;
}

void CameraHostManager::EnforceGroupExclusivity(const std::string& serial) {
    // A camera in group -1 stops nobody and is never stopped. Example: A in group 1, B in group 2,
    // C in group 1, D in -1; starting or snapping A stops only B.
    const int group = registeredCameras.at(serial).group;
    if (group == -1) return;
    for (const auto& [other, entry] : registeredCameras) {
        if (other == serial || entry.group == -1 || entry.group == group) continue;
        entry.host->StopGrabbing(other);
    }
}

// The serial's registration is checked before any other group is touched.
void CameraHostManager::StartGrabbing(const std::string& serial, MyTriggerType trigger) {
    CameraHost* host = GetRegisteredHost(serial);
    EnforceGroupExclusivity(serial);
    const bool grabbing = host->IsGrabbing(serial);
    const MyTriggerType current = host->GetTriggerMode(serial);
    // Already grabbing with the wanted trigger: nothing is done, so repeated calls do not
    // interrupt acquisition. Otherwise the trigger is changed only while the camera is stopped.
    if (grabbing && current == trigger) return;
    if (grabbing) host->StopGrabbing(serial);
    host->SetTriggerMode(serial, trigger);
    host->StartGrabbing(serial);
}

void CameraHostManager::StopGrabbing(const std::string& serial) { GetRegisteredHost(serial)->StopGrabbing(serial); }

std::pair<std::shared_ptr<cv::Mat>, long> CameraHostManager::SnapImage(const std::string& serial,
                                                                       bool softwareTrigger) {
    CameraHost* host = GetRegisteredHost(serial);
    // Other groups are stopped before the host starts grabbing for the snap.
    EnforceGroupExclusivity(serial);
    return host->SnapImage(serial, softwareTrigger);
}

void CameraHostManager::SetGain(const std::string& serial, float value) {
    GetRegisteredHost(serial)->SetGain(serial, value);
}

void CameraHostManager::SetExposureTime(const std::string& serial, float value) {
    GetRegisteredHost(serial)->SetExposureTime(serial, value);
}

void CameraHostManager::SetBalanceWhiteAuto(const std::string& serial, const std::string& mode) {
    GetRegisteredHost(serial)->SetBalanceWhiteAuto(serial, mode);
}

void CameraHostManager::SetThroughPut(const std::string& serial, long value) {
    GetRegisteredHost(serial)->SetThroughPut(serial, value);
}

void CameraHostManager::SetThroughputLimitMode(const std::string& serial, bool on) {
    GetRegisteredHost(serial)->SetThroughputLimitMode(serial, on);
}

void CameraHostManager::SetRGB8Format(const std::string& serial) { GetRegisteredHost(serial)->SetRGB8Format(serial); }

void CameraHostManager::SetGammaCorrection(const std::string& serial, float x) {
    CameraHost* host = GetRegisteredHost(serial);
    // An unregistered serial is reported before a bad value is. The result is then clamped.
    // Examples: x = 0 gives 1.0, 0.5 gives 0.7, 1 gives 0.4, 2 gives -0.2 and is raised to 0.4,
    // and -1 gives 1.6 and is cut to 1.0.
    if (!std::isfinite(x)) throw std::invalid_argument("Gamma correction value is not a number.");
    const float gamma = std::clamp(1.0f - 0.6f * x, 0.4f, 1.0f);
    host->SetGammaCorrection(serial, gamma);
}

CameraInfo CameraHostManager::GetCameraInfo(const std::string& serial) {
    return GetRegisteredHost(serial)->GetCameraInfo(serial);
}

// An unregistered serial reads as -1, the same as a registered camera with no group.
int CameraHostManager::GetGroup(const std::string& serial) const {
    auto it = registeredCameras.find(serial);
    return it == registeredCameras.end() ? -1 : it->second.group;
}

// Unregistered serials are ignored silently; the new group applies from the next StartGrabbing or
// SnapImage.
void CameraHostManager::SetGroup(const std::string& serial, int group) {
    auto it = registeredCameras.find(serial);
    if (it != registeredCameras.end()) it->second.group = group;
}

}  // namespace camera_host
