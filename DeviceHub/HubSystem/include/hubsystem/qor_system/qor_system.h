// The station's system object: builds and owns every device, keeps the hub's device list, and is the facade of tasks.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "devicedrivers/tcp_ip_driver.h"
#include "hubsystem/device.h"
#include "hubsystem/qor_system/frontend.h"
#include "hubsystem/qor_system/qor_controller.h"
#include "hubsystem/terminal_manifest.h"
#include "modcontrol/task.h"

namespace cv {
class Mat;
}

namespace databank {
class CamDataBank;
class CamsDataBank;
}  // namespace databank

namespace veredodiz {
class PhotoCam;
class PhotoCamHandler;
class ProfileCams;
class ProfileCamsHandler;
class QORControllerHandler;
class SimPhotoCam;
class SimQorController;
struct FragmentFilterSettings;
}  // namespace veredodiz

class Frontend;

// Where a system looks for what it builds; the defaults are the station's.
struct SystemOptions {
    std::string dataDir;                           // folder of the image folders; empty: working directory
    veredodiz::QORControllerOptions controller;    // serial port search and timings
    devicehub::TcpIpLimits frontendLimits;
};

// Owns every device, the image banks and the console manifests. The facade
// operations run on the hub thread; the constructor and GetTerminalManifests
// on the main thread before the hub starts. RequestShutdown may be called from
// any thread.
class QORSTD_system {
public:
    // The port override replaces the built-in port in the system's own copy of
    // the frontend settings (0 takes any free port).
    explicit QORSTD_system(std::optional<std::uint16_t> portOverride, SystemOptions options = {});
    ~QORSTD_system();
    QORSTD_system(const QORSTD_system&) = delete;
    QORSTD_system& operator=(const QORSTD_system&) = delete;

    std::shared_ptr<veredodiz::FrontendHandler> GetFrontend();
    std::shared_ptr<veredodiz::QORControllerHandler> GetQORController();
    std::shared_ptr<veredodiz::PhotoCamHandler> GetPhotoCam();
    std::shared_ptr<veredodiz::ProfileCamsHandler> GetProfileCams();

    void SetTerminationRequest();
    bool GetTerminationRequest();
    // The same orderly shutdown as "terminate", asked from outside the hub thread (a signal).
    void RequestShutdown();

    std::vector<std::shared_ptr<devicehub::Device>> GetDevices();
    std::vector<std::shared_ptr<modcontrol::Task<QORSTD_system>>> GetTasks();
    std::vector<std::shared_ptr<hubsystem::TerminalManifest<QORSTD_system>>> GetTerminalManifests();

    void SetPhotoSimulation(bool on, int index);
    void SetProfileSimulation(bool on, int index);
    void SetControllerSimulation(bool on);
    void RefreshDeviceList();
    void StatusChanged(std::vector<std::string> connected);
    bool HighContrastSupport();

    const veredodiz::FragmentFilterSettings& GetFragmetFilterSettings();
    const std::pair<float, float>& GetProfileSmoothSettings();
    const std::pair<float, float>& GetPhotoSmoothSettings();

    void GrabPhotoImg(std::shared_ptr<cv::Mat> const& image);
    void GrabProfileImgs(std::vector<std::shared_ptr<cv::Mat>> const& images);

    // The port the frontend's server listens on.
    std::uint16_t FrontendPort() const;

private:
    bool termination_request = false;
    std::atomic<bool> shutdownRequested_{false};
    std::shared_ptr<databank::CamDataBank> photoBank_;
    std::shared_ptr<databank::CamsDataBank> profileBank_;
    std::vector<std::shared_ptr<devicehub::Device>> devices_;
    std::shared_ptr<Frontend> frontend_;
    std::shared_ptr<veredodiz::QORController> controller_;
    std::shared_ptr<veredodiz::PhotoCam> photoCam_;
    std::shared_ptr<veredodiz::ProfileCams> profileCams_;
    std::shared_ptr<veredodiz::SimPhotoCam> simPhotoCam_;
    std::shared_ptr<veredodiz::SimQorController> simController_;
    std::vector<std::shared_ptr<hubsystem::TerminalManifest<QORSTD_system>>> manifests_;
    bool photo_simulation = false;
    bool controller_simulation = false;
    bool high_contrast_support = false;
};

// The station's frontend: maps the command identifiers to their tasks.
class Frontend final : public veredodiz::Frontend<QORSTD_system> {
public:
    using veredodiz::Frontend<QORSTD_system>::Frontend;

    std::shared_ptr<modcontrol::Task<QORSTD_system>> CreateTaskFromMsg(std::string name, Request& request) override;
};
