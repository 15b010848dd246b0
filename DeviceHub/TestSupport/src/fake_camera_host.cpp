// The recording camera host.
#include "testsupport/fake_camera_host.h"

#include <stdexcept>

#include <opencv2/core/mat.hpp>

namespace testsupport {

using camera_host::CameraInfo;
using camera_host::MyTriggerType;

namespace {

// What enumeration tells of a camera: its serial number and model only.
CameraInfo Listed(const std::string& serial, const std::string& model) {
    CameraInfo info;
    info.serialNumber = serial;
    info.modelName = model;
    return info;
}

}  // namespace

// Records "host.<op>" (with " <serial>" appended when a serial is given) in the shared log, then
// runs any failure hook stored under the bare op. Recording comes first, so a hook that throws
// still leaves the attempted call in the log. Hooks are keyed by op only, so one hook covers every
// camera: Call("SnapImage(sw)", "A") logs "host.SnapImage(sw) A" and looks up "SnapImage(sw)".
void FakeCameraHost::Call(const std::string& op, const std::string& serial) const {
    Record(log, serial.empty() ? "host." + op : "host." + op + " " + serial);
    auto it = failures.find(op);
    if (it != failures.end() && it->second) it->second();
}

// Per-camera operations go through here, so any of them on a serial that was never registered, or
// was removed, throws instead of acting on a default entry.
FakeCameraHost::Camera& FakeCameraHost::Open(const std::string& serial) {
    auto it = cameras.find(serial);
    if (it == cameras.end()) throw std::runtime_error("fake host: camera " + serial + " not open");
    return it->second;
}

// The const overload reuses the non-const one; that one only does a find on the map, so casting
// away const changes nothing.
const FakeCameraHost::Camera& FakeCameraHost::Open(const std::string& serial) const {
    return const_cast<FakeCameraHost*>(this)->Open(serial);
}

// The camera is enumerated at once, so it is visible without an UpdateDeviceList call. Attaching a
// serial again only replaces its model.
void FakeCameraHost::Attach(const std::string& serial, const std::string& model) {
    attached[serial].model = model;
    enumerated.insert(serial);
}

void FakeCameraHost::Init() { Call("Init"); }
void FakeCameraHost::DeInit() { Call("DeInit"); }

// Rebuilds enumerated to match attached exactly, dropping any serial that enumerated held but
// attached does not.
void FakeCameraHost::UpdateDeviceList() {
    Call("UpdateDeviceList");
    enumerated.clear();
    for (const auto& [serial, camera] : attached) enumerated.insert(serial);
}

// Each enumerated serial is listed once for every entry in models that equals its model, so a
// repeated model name gives repeated entries. An empty models list gives an empty result.
std::vector<CameraInfo> FakeCameraHost::FindCameras(const std::vector<std::string>& models) {
    Call("FindCameras");
    std::vector<CameraInfo> out;
    for (const auto& serial : enumerated) {
        const std::string& model = attached[serial].model;
        for (const auto& m : models)
            if (m == model) out.push_back(Listed(serial, model));
    }
    return out;
}

bool FakeCameraHost::HasCamera(const std::string& serial) const {
    Call("HasCamera", serial);
    return enumerated.count(serial) > 0;
}

// The open camera starts as a copy of its attached state with open set. Registering again
// overwrites the open copy, so grabbing, trigger and gamma go back to the attached values. A
// serial never attached gets a default entry with an empty model through operator[].
void FakeCameraHost::RegisterCamera(const std::string& serial) {
    Call("RegisterCamera", serial);
    Camera camera = attached[serial];
    camera.open = true;
    cameras[serial] = camera;
}

void FakeCameraHost::RemoveCamera(const std::string& serial) {
    Call("RemoveCamera", serial);
    cameras.erase(serial);
}

// Lists cameras that are enumerated but absent from cameras: not yet registered, or removed since.
std::vector<CameraInfo> FakeCameraHost::GetUnregisteredCameras() {
    Call("GetUnregisteredCameras");
    std::vector<CameraInfo> out;
    for (const auto& serial : enumerated)
        if (!cameras.count(serial)) out.push_back(Listed(serial, attached[serial].model));
    return out;
}

// Open is called only so that an unregistered serial throws. Every snap returns a new 2×3
// single-channel 8-bit matrix filled with 7, paired with 42, whatever the trigger flag.
std::pair<std::shared_ptr<cv::Mat>, long> FakeCameraHost::SnapImage(const std::string& serial, bool softwareTrigger) {
    Call(softwareTrigger ? "SnapImage(sw)" : "SnapImage", serial);
    Open(serial);
    return {std::make_shared<cv::Mat>(2, 3, CV_8UC1, cv::Scalar(7)), 42};
}

void FakeCameraHost::StartGrabbing(const std::string& serial) {
    Call("StartGrabbing", serial);
    Open(serial).grabbing = true;
}

void FakeCameraHost::StopGrabbing(const std::string& serial) {
    Call("StopGrabbing", serial);
    Open(serial).grabbing = false;
}

bool FakeCameraHost::IsGrabbing(const std::string& serial) const {
    Call("IsGrabbing", serial);
    return Open(serial).grabbing;
}

MyTriggerType FakeCameraHost::GetTriggerMode(const std::string& serial) const {
    Call("GetTriggerMode", serial);
    return Open(serial).trigger;
}

void FakeCameraHost::SetTriggerMode(const std::string& serial, MyTriggerType trigger) {
    Call("SetTriggerMode", serial);
    Open(serial).trigger = trigger;
}

// These setters only record the call; the values are dropped.
void FakeCameraHost::SetGain(const std::string& serial, float) { Call("SetGain", serial); }
void FakeCameraHost::SetExposureTime(const std::string& serial, float) { Call("SetExposureTime", serial); }
void FakeCameraHost::SetBalanceWhiteAuto(const std::string& serial, const std::string&) {
    Call("SetBalanceWhiteAuto", serial);
}
void FakeCameraHost::SetThroughPut(const std::string& serial, long) { Call("SetThroughPut", serial); }
void FakeCameraHost::SetThroughputLimitMode(const std::string& serial, bool) {
    Call("SetThroughputLimitMode", serial);
}
void FakeCameraHost::SetRGB8Format(const std::string& serial) { Call("SetRGB8Format", serial); }

// Unlike the setters above, gamma is kept on the open camera.
void FakeCameraHost::SetGammaCorrection(const std::string& serial, float value) {
    Call("SetGammaCorrection", serial);
    Open(serial).gamma = value;
}

// Only the serial and the stored model come from the camera. The other fields are fixed, including
// a 640×480 size.
CameraInfo FakeCameraHost::GetCameraInfo(const std::string& serial) {
    Call("GetCameraInfo", serial);
    const Camera& camera = Open(serial);
    return CameraInfo{serial, camera.model, 0, cv::Size(640, 480), true, 0, 0};
}

// The manager is reset before the factory is set. The factory captures this, so the installer must
// outlive every host the manager creates. Each new host gets prepare applied before it is handed
// over. host keeps a raw pointer to the newest host, whose ownership passes to the manager, and
// created counts how many hosts were made.
FakeHostInstaller::FakeHostInstaller(std::shared_ptr<CallLog> log) {
    auto& manager = camera_host::CameraHostManager::Instance();
    manager.Reset();
    camera_host::CameraHostManager::SetHostFactory([this, log] {
        auto made = std::make_unique<FakeCameraHost>(log);
        if (prepare) prepare(*made);
        host = made.get();
        ++created;
        return std::unique_ptr<camera_host::CameraHost>(std::move(made));
    });
}

// Resets before clearing the factory, so no host is made from a factory that points at this
// destroyed installer.
FakeHostInstaller::~FakeHostInstaller() {
    camera_host::CameraHostManager::Instance().Reset();
    camera_host::CameraHostManager::SetHostFactory(nullptr);
}

}  // namespace testsupport
