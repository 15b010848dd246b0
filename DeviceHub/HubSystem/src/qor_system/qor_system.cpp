// The station's system object.
#include "hubsystem/qor_system/qor_system.h"

#include <algorithm>

#include <opencv2/core.hpp>

#include "hubsystem/qor_system/databank.h"
#include "hubsystem/qor_system/frontend_dispatch.h"
#include "hubsystem/qor_system/photo_cam.h"
#include "hubsystem/qor_system/profile_cams.h"
#include "hubsystem/qor_system/qor_settings.h"
#include "hubsystem/qor_system/sim_photo_cam.h"
#include "hubsystem/qor_system/sim_qor_controller.h"

using Manifest = hubsystem::TerminalManifest<QORSTD_system>;

// Owns every device of the station, each created once, plus a device list that holds either the
// live or the simulated controller and photo camera according to their flags. The getters hand out
// the matching handler. Profile simulation works differently: it swaps the driver inside the
// single ProfileCams object, which stays in the list. Grabbed images go to the photo and profile
// data banks, and tasks come from the frontend. High-contrast support is recomputed whenever the
// profile cameras or the controller appear among the connected names.
QORSTD_system::QORSTD_system(std::optional<std::uint16_t> portOverride, SystemOptions options) {
    devicehub::TcpIpSettings frontendSettings = FrontendSettings;
    // Only the port changes; the address and the third setting keep their built-in values.
    if (portOverride) frontendSettings.port = *portOverride;

    photoBank_ = std::make_shared<databank::CamDataBank>(PhotoDataDir, PhotoDataExt, options.dataDir);
    profileBank_ = std::make_shared<databank::CamsDataBank>(ProfileDataDir, ProfileDataExt, options.dataDir);
    frontend_ = std::make_shared<Frontend>(frontendSettings, FrontendID, options.frontendLimits);
    controller_ = std::make_shared<veredodiz::QORController>(ControllerSettings, ControllerID, options.controller);
    photoCam_ = std::make_shared<veredodiz::PhotoCam>(PhotocamSettings, PhotocamExpGainSettings, PhotoCamID);
    profileCams_ = std::make_shared<veredodiz::ProfileCams>(ProfileCamsSettings, ProfileCamsCount, MyPinSetup,
                                                            ProfileCamsExpGainSettings, ProfileCamsID);
    simPhotoCam_ = std::make_shared<veredodiz::SimPhotoCam>(PhotoCamID);
    simController_ = std::make_shared<veredodiz::SimQorController>(ControllerID);
    // The console's menus are built on these; until then they carry the device names.
    manifests_ = {std::make_shared<Manifest>(PhotoCamID), std::make_shared<Manifest>(FrontendID),
                  std::make_shared<Manifest>(ControllerID), std::make_shared<Manifest>(ProfileCamsID)};
    // Needs every device built first, since the list holds pointers to them.
    RefreshDeviceList();
}

QORSTD_system::~QORSTD_system() = default;

std::shared_ptr<veredodiz::FrontendHandler> QORSTD_system::GetFrontend() { return frontend_; }

std::shared_ptr<veredodiz::QORControllerHandler> QORSTD_system::GetQORController() {
    // Asked for each time, because the controller replaces its handler on every connect and
    // disconnect.
    if (controller_simulation) return simController_;
    return controller_->GetHandler();
}

std::shared_ptr<veredodiz::PhotoCamHandler> QORSTD_system::GetPhotoCam() {
    if (photo_simulation) return simPhotoCam_;
    return photoCam_;
}

std::shared_ptr<veredodiz::ProfileCamsHandler> QORSTD_system::GetProfileCams() { return profileCams_; }

void QORSTD_system::SetTerminationRequest() { termination_request = true; }

// Either the loop's own flag or the atomic flag set by RequestShutdown ends the run.
bool QORSTD_system::GetTerminationRequest() { return termination_request || shutdownRequested_.load(); }

void QORSTD_system::RequestShutdown() { shutdownRequested_.store(true); }

std::vector<std::shared_ptr<devicehub::Device>> QORSTD_system::GetDevices() { return devices_; }

std::vector<std::shared_ptr<modcontrol::Task<QORSTD_system>>> QORSTD_system::GetTasks() {
    // The frontend's list is emptied as it is handed over, so each task is returned once.
    return std::exchange(frontend_->tasks, {});
}

std::vector<std::shared_ptr<Manifest>> QORSTD_system::GetTerminalManifests() { return manifests_; }

void QORSTD_system::SetPhotoSimulation(bool on, int index) {
    // Load first: a file that cannot be read leaves the live camera in place.
    if (on) simPhotoCam_->SetSimulation(photoBank_, index);
    photo_simulation = on;
    RefreshDeviceList();
}

void QORSTD_system::SetProfileSimulation(bool on, int index) {
    // No list refresh is needed, because profileCams_ stays listed in both modes.
    if (!on) {
        profileCams_->SetLiveMode();
        return;
    }
    // Loaded before switching, so a failing load leaves the live driver in place.
    auto [name, images] = profileBank_->GetSimulationData(index);
    profileCams_->SetSimulationMode(std::move(name), std::move(images));
}

void QORSTD_system::SetControllerSimulation(bool on) {
    controller_simulation = on;
    RefreshDeviceList();
}

// Order: controller, frontend, profile cameras, photo camera.
void QORSTD_system::RefreshDeviceList() {
    devices_.clear();
    if (controller_simulation) {
        devices_.push_back(simController_);
    } else {
        devices_.push_back(controller_);
    }
    devices_.push_back(frontend_);
    devices_.push_back(profileCams_);
    if (photo_simulation) {
        devices_.push_back(simPhotoCam_);
    } else {
        devices_.push_back(photoCam_);
    }
}

void QORSTD_system::StatusChanged(std::vector<std::string> connected) {
    const auto has = [&](const std::string& name) {
        return std::find(connected.begin(), connected.end(), name) != connected.end();
    };
    // Any other status change keeps the last computed value.
    if (!has(ProfileCamsID) && !has(ControllerID)) return;
    const auto controller = GetQORController();
    // Connection is checked before GetCapabilities, which the base handler answers by throwing.
    // For example, a connected controller reporting high contrast, with one profile camera below
    // kHighThroughputMax, still yields false.
    high_contrast_support = controller && controller->IsConnected() && profileCams_->IsConnected() &&
                            controller->GetCapabilities().highContrast && profileCams_->HighThroughputSupport();
}

bool QORSTD_system::HighContrastSupport() { return high_contrast_support; }

const veredodiz::FragmentFilterSettings& QORSTD_system::GetFragmetFilterSettings() { return FragmentFilterSettings; }

const std::pair<float, float>& QORSTD_system::GetProfileSmoothSettings() { return ProfileSmoothSettings; }

const std::pair<float, float>& QORSTD_system::GetPhotoSmoothSettings() { return PhotoSmoothSettings; }

void QORSTD_system::GrabPhotoImg(std::shared_ptr<cv::Mat> const& image) { photoBank_->SaveGrabbedImage(image); }

void QORSTD_system::GrabProfileImgs(std::vector<std::shared_ptr<cv::Mat>> const& images) {
    profileBank_->SaveGrabbedImages(images);
}

std::uint16_t QORSTD_system::FrontendPort() const { return frontend_->driver->LocalPort(); }

std::shared_ptr<modcontrol::Task<QORSTD_system>> Frontend::CreateTaskFromMsg(std::string name, Request& request) {
    return veredodiz::CreateFrontendTask<QORSTD_system>(name, request);
}
