// The system class: what it builds, the facade it hands out, the simulation switches and the high-contrast rule.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "camera_host/camera_host_manager.h"
#include "hubsystem/qor_system/databank.h"
#include "hubsystem/qor_system/models/photo_model.h"
#include "hubsystem/qor_system/photo_cam.h"
#include "hubsystem/qor_system/profile_cams.h"
#include "hubsystem/qor_system/qor_system.h"
#include "hubsystem/qor_system/sim_photo_cam.h"
#include "hubsystem/qor_system/sim_qor_controller.h"
#include "pylon_standin/emulation.h"
#include "testsupport/fake_controller.h"

namespace fs = std::filesystem;
using camera_host::CameraHostManager;

namespace {

// Collects the device names in list order, so that orderings can be compared as plain vectors.
std::vector<std::string> Names(const std::vector<std::shared_ptr<devicehub::Device>>& devices) {
    std::vector<std::string> names;
    for (const auto& d : devices) names.push_back(d->name);
    return names;
}

// Each test starts from reset camera emulation and a reset host manager with no host factory. It
// gets two uniform 4x4 colour photos, p10 and p20, and one profile set "set" holding two 24-row,
// 32-column grey images. The port search directory is empty, so no controller is found.
class SystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        pylon_emu::Reset();
        CameraHostManager::Instance().Reset();
        CameraHostManager::SetHostFactory(nullptr);
        fs::create_directories(fs::path(data.path()) / "PhotoCam");
        for (int value : {10, 20}) {
            cv::imwrite((fs::path(data.path()) / "PhotoCam" / ("p" + std::to_string(value) + ".png")).string(),
                        cv::Mat(4, 4, CV_8UC3, cv::Scalar(value, value, value)));
        }
        fs::create_directories(fs::path(data.path()) / "ProfileCams" / "set");
        for (int i = 0; i < 2; ++i) {
            cv::imwrite((fs::path(data.path()) / "ProfileCams" / "set" / (std::to_string(i) + ".png")).string(),
                        cv::Mat(24, 32, CV_8UC1, cv::Scalar(i)));
        }
        SystemOptions options;
        options.dataDir = data.path();
        options.controller.serial.searchDirectory = ports.path();  // no controller attached
        // Frontend port 0 still ends up as a nonzero port, and two systems get different ports, as
        // the tests below check.
        system = std::make_shared<QORSTD_system>(std::uint16_t{0}, options);
    }
    void TearDown() override {
        // The system is released before the shared singletons are reset, so nothing it holds
        // outlives them.
        system.reset();
        CameraHostManager::Instance().Reset();
        pylon_emu::Reset();
    }
    // Finds the bank's index for the photo of that value instead of assuming an order. A missing
    // name yields names.size(), which is 2 here.
    int PhotoIndex(int value) {
        databank::CamDataBank bank("PhotoCam", ".png", data.path());
        const auto it = std::find(bank.names.begin(), bank.names.end(), "p" + std::to_string(value) + ".png");
        return static_cast<int>(it - bank.names.begin());
    }

    testsupport::TempDir data;
    testsupport::TempDir ports;
    std::shared_ptr<QORSTD_system> system;
};

}  // namespace

// The device list and the manifest list use different orders. High-contrast support starts out
// false, and the termination flag stays clear until it is set.
TEST_F(SystemTest, BuildsDevicesAndManifestsInOrder) {
    EXPECT_EQ(Names(system->GetDevices()), (std::vector<std::string>{"Control", "Frontend", "ProfiCams", "PhotoCam"}));
    std::vector<std::string> manifests;
    for (const auto& m : system->GetTerminalManifests()) manifests.push_back(m->name);
    EXPECT_EQ(manifests, (std::vector<std::string>{"PhotoCam", "Frontend", "Control", "ProfiCams"}));
    EXPECT_FALSE(system->HighContrastSupport());
    EXPECT_NE(system->FrontendPort(), 0);
    EXPECT_FALSE(system->GetTerminationRequest());
    system->SetTerminationRequest();
    EXPECT_TRUE(system->GetTerminationRequest());
}

TEST_F(SystemTest, TwoSystemsInOneProcessEachListenOnTheirOwnPort) {
    SystemOptions options;
    options.dataDir = data.path();
    options.controller.serial.searchDirectory = ports.path();
    QORSTD_system other(std::uint16_t{0}, options);
    EXPECT_NE(other.FrontendPort(), system->FrontendPort());
    other.RequestShutdown();
    EXPECT_TRUE(other.GetTerminationRequest());
    EXPECT_FALSE(system->GetTerminationRequest());
}

// The facade returns pointers to the same objects the device list holds at indexes 3, 2 and 1. A
// use count above 2 shows that the photo camera has more owners than the two references held in
// this test.
TEST_F(SystemTest, FacadeSharesTheSystemsOwnObjects) {
    const auto devices = system->GetDevices();
    auto photo = system->GetPhotoCam();
    EXPECT_EQ(dynamic_cast<veredodiz::PhotoCam*>(photo.get()), dynamic_cast<veredodiz::PhotoCam*>(devices[3].get()));
    EXPECT_GT(photo.use_count(), 2);
    auto profile = system->GetProfileCams();
    EXPECT_EQ(dynamic_cast<veredodiz::ProfileCams*>(profile.get()),
              dynamic_cast<veredodiz::ProfileCams*>(devices[2].get()));
    auto frontend = system->GetFrontend();
    EXPECT_EQ(dynamic_cast<devicehub::Device*>(frontend.get()), devices[1].get());
    ASSERT_NE(system->GetQORController(), nullptr);
    EXPECT_FALSE(system->GetQORController()->IsConnected());
    EXPECT_TRUE(system->GetTasks().empty());
}

// A simulation load replaces the last device with a SimPhotoCam that snaps the chosen file, here
// the uniform value 20. Index 2 equals the file count and selects an entry that throws "Fake
// Error". Switching the simulation off brings the live PhotoCam back.
TEST_F(SystemTest, PhotoSimulationSwitchesTheFacadeOnlyAfterALoad) {
    const int count = 2;
    system->SetPhotoSimulation(true, PhotoIndex(20));
    auto sim = system->GetPhotoCam();
    ASSERT_NE(dynamic_cast<veredodiz::SimPhotoCam*>(sim.get()), nullptr);
    EXPECT_EQ(system->GetDevices().back()->name, "PhotoCam");
    EXPECT_NE(dynamic_cast<veredodiz::SimPhotoCam*>(system->GetDevices().back().get()), nullptr);
    EXPECT_EQ(sim->SnapPhotoModel(false)->GetOutputMat()->at<cv::Vec3b>(0, 0), cv::Vec3b(20, 20, 20));

    system->SetPhotoSimulation(true, count);  // the console's extra failure entry
    try {
        system->GetPhotoCam()->SnapPhotoModel(false);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Fake Error");
    }

    system->SetPhotoSimulation(false, 0);
    EXPECT_NE(dynamic_cast<veredodiz::PhotoCam*>(system->GetPhotoCam().get()), nullptr);
    // A file that cannot be read leaves the live camera in place.
    const int gone = PhotoIndex(10);
    fs::remove(fs::path(data.path()) / "PhotoCam" / "p10.png");
    // Loading a file that was removed throws, and the facade still hands out the live camera.
    EXPECT_THROW(system->SetPhotoSimulation(true, gone), std::runtime_error);
    EXPECT_NE(dynamic_cast<veredodiz::PhotoCam*>(system->GetPhotoCam().get()), nullptr);
}

// Controller simulation replaces the front device. A profile index of -1 throws out_of_range with
// its exact text and leaves the cameras Disconnected. Index 0 loads "set", and the status becomes
// Simulated with that name as its text.
TEST_F(SystemTest, ControllerAndProfileSimulations) {
    system->SetControllerSimulation(true);
    auto controller = system->GetQORController();
    ASSERT_NE(dynamic_cast<veredodiz::SimQorController*>(controller.get()), nullptr);
    const auto caps = controller->GetCapabilities();
    EXPECT_TRUE(caps.pedal);
    EXPECT_TRUE(caps.highContrast);
    EXPECT_EQ(caps.lightCount, 1);
    EXPECT_EQ(caps.psLightCount, 6);
    EXPECT_EQ(caps.laserCount, 2);
    EXPECT_EQ(system->GetDevices().front().get(), dynamic_cast<devicehub::Device*>(controller.get()));

    const auto profileDevice = system->GetDevices()[2];
    try {
        system->SetProfileSimulation(true, -1);
        ADD_FAILURE();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Invalid simulation index.");
    }
    EXPECT_EQ(profileDevice->GetStatus()->type, modcontrol::ModuleStatusType::Disconnected);
    system->SetProfileSimulation(true, 0);
    EXPECT_EQ(profileDevice->GetStatus()->type, modcontrol::ModuleStatusType::Simulated);
    EXPECT_EQ(profileDevice->GetStatus()->text, "set");
    // cv::Size takes width first, so the 24-row, 32-column image reports (32, 24).
    EXPECT_EQ(system->GetProfileCams()->GetCameraInfo(1).size, cv::Size(32, 24));
    system->SetProfileSimulation(false, 0);
    EXPECT_EQ(profileDevice->GetStatus()->type, modcontrol::ModuleStatusType::Disconnected);
}

// Only camera 0 has an image left. The status poll must survive the missing camera information,
// and high-contrast support stays false.
TEST_F(SystemTest, ProfileSetWithFewerImagesThanCamerasDoesNotBreakTheStatusPoll) {
    fs::remove(fs::path(data.path()) / "ProfileCams" / "set" / "1.png");
    system->SetControllerSimulation(true);
    system->SetProfileSimulation(true, 0);
    EXPECT_NO_THROW(system->StatusChanged({"ProfiCams"}));
    EXPECT_FALSE(system->HighContrastSupport()) << "a camera without information has no high throughput";
}

// High-contrast support is decided again only when the changed list names "Control" or
// "ProfiCams". It is true only when both the controller and the profile cameras are simulated.
// Other changes, such as the Frontend step, keep the last value even after both simulations are
// off.
TEST_F(SystemTest, HighContrastIsDecidedWhenControllerOrProfileCamerasConnect) {
    system->SetControllerSimulation(true);
    system->SetProfileSimulation(true, 0);
    struct Step {
        std::vector<std::string> connected;
        bool controllerSimulated;
        bool profileSimulated;
        bool expected;
    };
    const Step steps[] = {
        {{"Frontend", "PhotoCam"}, true, true, false},  // neither device: unchanged (still false)
        {{"ProfiCams"}, true, true, true},
        {{"Frontend"}, false, false, true},             // unchanged, though both went away
        {{"Control"}, false, true, false},              // the real controller is not connected
        {{"Control", "ProfiCams"}, true, false, false},  // live profile cameras are not connected
    };
    for (const auto& step : steps) {
        system->SetControllerSimulation(step.controllerSimulated);
        if (step.profileSimulated) {
            system->SetProfileSimulation(true, 0);
        } else {
            system->SetProfileSimulation(false, 0);
        }
        // StatusChanged receives the names of the devices whose status just changed.
        system->StatusChanged(step.connected);
        EXPECT_EQ(system->HighContrastSupport(), step.expected) << step.connected.front();
    }
}
