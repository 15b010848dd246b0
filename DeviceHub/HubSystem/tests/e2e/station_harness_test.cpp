// The in-process station itself: shutdown, the console's simulation switches, the box and the cameras.
#include <gtest/gtest.h>

#include <filesystem>

#include <opencv2/imgcodecs.hpp>

#include "hubsystem/qor_system/models/photo_model.h"
#include "hubsystem/qor_system/models/profile_model.h"
#include "hubsystem/qor_system/photo_cam.h"
#include "hubsystem/qor_system/profile_cams.h"
#include "hubsystem/qor_system/qor_system.h"
#include "hubsystem/qor_system/sim_photo_cam.h"
#include "hubsystem/qor_system/sim_qor_controller.h"
#include "testsupport/station_harness.h"

namespace fs = std::filesystem;
using msgpack11::MsgPack;
using testsupport::EventFields;
using testsupport::FakeProtocol;
using testsupport::Request;
using testsupport::StationConfig;
using testsupport::StationHarness;

namespace {

// Every field of the recorded event must equal `wanted`. The result is whatever WaitForEvent
// reports for that predicate.
bool HasEvent(StationHarness& station, const EventFields& wanted) {
    return station.WaitForEvent([&](const EventFields& e) { return e == wanted; });
}

// Lays out the folders the simulated cameras read. PhotoCam holds one 8 x 6 colour image filled
// with (7, 8, 9). ProfileCams/set holds 0.png and 1.png, 16 x 12 single-channel images filled with
// their own index. The pixel the photo test reads, the single photo file that makes index 1 run
// past the end, and the status text "set" all come from this layout.
void WriteSimulationImages(const std::string& dir) {
    fs::create_directories(fs::path(dir) / "PhotoCam");
    cv::imwrite((fs::path(dir) / "PhotoCam" / "grey.png").string(), cv::Mat(6, 8, CV_8UC3, cv::Scalar(7, 8, 9)));
    fs::create_directories(fs::path(dir) / "ProfileCams" / "set");
    for (int i = 0; i < 2; ++i) {
        cv::imwrite((fs::path(dir) / "ProfileCams" / "set" / (std::to_string(i) + ".png")).string(),
                    cv::Mat(12, 16, CV_8UC1, cv::Scalar(i)));
    }
}

}  // namespace

// A terminate request first gets a normal success reply: exactly the keys data, msg and result, an
// empty result, an empty data map and no images. Only after that does the service shut down and
// log the Info event from "Terminate".
TEST(StationHarness, TerminateRepliesThenEndsTheService) {
    StationHarness station;
    const auto reply = station.Call(Request("terminate"));
    EXPECT_EQ(reply.Keys(), (std::vector<std::string>{"data", "msg", "result"}));
    EXPECT_EQ(reply["msg"].string_value(), "terminate");
    EXPECT_EQ(reply.Result(), "");
    EXPECT_TRUE(reply.Data().is_object());
    EXPECT_TRUE(reply.Data().object_items().empty());
    EXPECT_TRUE(reply.images.empty());
    // This is an ASSERT, so the event check below runs only once the shutdown has happened.
    ASSERT_TRUE(station.WaitForShutdown());
    EXPECT_TRUE(HasEvent(station, {modcontrol::EventMsgType::Info, "Terminate", "", ""}));
}

// Client() opens the frontend connection. Waiting for "Frontend" to show as connected before
// closing means the shutdown comes from the client leaving, not from a connection that never came
// up.
TEST(StationHarness, AClientThatLeavesEndsTheService) {
    StationHarness station;
    station.Client();
    ASSERT_TRUE(station.WaitConnected("Frontend"));
    station.Client().Close();
    EXPECT_TRUE(station.WaitForShutdown());
}

TEST(StationHarness, ConsoleSwitchesReachTheHubThroughTheSlot) {
    StationConfig config;
    config.prepareData = WriteSimulationImages;
    StationHarness station(config);

    // No error text means the switch was accepted. Index 0 selects the first file in the PhotoCam
    // folder, the (7, 8, 9) image.
    EXPECT_EQ(station.SetPhotoSimulation(true, 0), std::nullopt);
    station.OnHub([](QORSTD_system& s) {
        auto photo = s.GetPhotoCam();
        // An ASSERT inside the lambda returns from it, so the snap below is never tried on a
        // camera that is not simulated.
        ASSERT_NE(dynamic_cast<veredodiz::SimPhotoCam*>(photo.get()), nullptr);
        const auto image = photo->SnapPhotoModel(false)->GetOutputMat();
        EXPECT_EQ(image->at<cv::Vec3b>(0, 0), cv::Vec3b(7, 8, 9));
    });
    EXPECT_EQ(station.SetPhotoSimulation(true, 1), std::nullopt);  // past the last file: failing snaps
    station.OnHub([](QORSTD_system& s) {
        EXPECT_THROW(s.GetPhotoCam()->SnapPhotoModel(false), std::runtime_error);
    });
    // Switching simulation off puts a real PhotoCam back in place of the simulated one.
    EXPECT_EQ(station.SetPhotoSimulation(false, 0), std::nullopt);
    station.OnHub([](QORSTD_system& s) {
        EXPECT_NE(dynamic_cast<veredodiz::PhotoCam*>(s.GetPhotoCam().get()), nullptr);
    });

    // A failing switch is logged by the hub under the console task's name, as the console's would be.
    EXPECT_EQ(station.SetProfileSimulation(true, -1), "Invalid simulation index.");
    // The event's source is the console task name "ProfileCamsSim", not the module name
    // "ProfiCams" that the status below uses.
    EXPECT_TRUE(HasEvent(station, {modcontrol::EventMsgType::Error, "ProfileCamsSim", "Invalid simulation index.", ""}));
    EXPECT_EQ(station.SetProfileSimulation(true, 0), std::nullopt);
    // Each recorded event only triggers a rescan of the statuses. The wait ends once ProfiCams
    // reports Simulated with the text "set", the folder name written by WriteSimulationImages.
    EXPECT_TRUE(station.WaitForEvent([&](const EventFields&) {
        for (const auto& s : station.Events().Statuses()) {
            if (s->name == "ProfiCams" && s->type == modcontrol::ModuleStatusType::Simulated && s->text == "set") {
                return true;
            }
        }
        return false;
    }));

    EXPECT_EQ(station.SetControllerSimulation(true), std::nullopt);
    station.OnHub([](QORSTD_system& s) {
        auto controller = s.GetQORController();
        ASSERT_NE(dynamic_cast<veredodiz::SimQorController*>(controller.get()), nullptr);
        // The simulated controller reports a psLightCount of 6.
        EXPECT_EQ(controller->GetCapabilities().psLightCount, 6);
    });
}

// Runs each test once per fake box protocol; the instantiation below picks V1 and V4.
class StationBox : public ::testing::TestWithParam<FakeProtocol> {};

TEST_P(StationBox, ConnectsAndReportsItsCapabilities) {
    StationConfig config;
    config.box = GetParam();
    StationHarness station(config);
    // The hub must first see the box as connected, then log an Info event from "Control" whose
    // message starts with "connected (". rfind at position 0 is a starts-with test.
    ASSERT_TRUE(station.WaitConnected("Control"));
    EXPECT_TRUE(station.WaitForEvent([](const EventFields& e) {
        return e.type == modcontrol::EventMsgType::Info && e.source == "Control" &&
               e.message.rfind("connected (", 0) == 0;
    }));
    station.OnHub([](QORSTD_system& s) {
        auto controller = s.GetQORController();
        EXPECT_TRUE(controller->IsConnected());
        const auto caps = controller->GetCapabilities();
        EXPECT_TRUE(caps.highContrast);
        // Both versions report high contrast. The V1 box reports a psLightCount of 0, while V4
        // reports 6.
        EXPECT_EQ(caps.psLightCount, GetParam() == FakeProtocol::V1 ? 0 : 6);
    });
    if (GetParam() == FakeProtocol::V1) {
        EXPECT_EQ(station.Box().Received(), "31;");  // the probe only
    }
}

// The name generator turns the two parameters into the readable suffixes V1 and V4.
INSTANTIATE_TEST_SUITE_P(BothVersions, StationBox, ::testing::Values(FakeProtocol::V1, FakeProtocol::V4),
                         [](const auto& info) { return info.param == FakeProtocol::V1 ? "V1" : "V4"; });

TEST(StationHarness, EmulatedCamerasConnectAndGrab) {
    // One photo camera and two profile cameras, the profile spec with index 1 listed before index
    // 0. This way the serial-order check below does not just follow the list order.
    StationConfig config;
    config.cameras = {testsupport::PhotoCameraSpec(), testsupport::ProfileCameraSpec(1),
                      testsupport::ProfileCameraSpec(0)};
    StationHarness station(config);
    ASSERT_TRUE(station.WaitConnected("PhotoCam"));
    ASSERT_TRUE(station.WaitConnected("ProfiCams"));
    // Element 2 is taken as the id of the third spec, ProfileCameraSpec(0). The frame queued on it
    // below is expected back from profile index 0.
    const int profile0 = station.CameraIds()[2];
    station.OnHub([profile0](QORSTD_system& s) {
        EXPECT_EQ(s.GetPhotoCam()->GetCameraInfo()->serialNumber, "21000001");
        auto profile = s.GetProfileCams();
        EXPECT_EQ(profile->GetCameraInfo(0).serialNumber, "22000001");  // camera order is serial order
        EXPECT_EQ(profile->GetCameraInfo(1).serialNumber, "22000002");
        // A 1920 x 1200 Mono8 frame, zero except byte 5. In row-major order that byte is row 0,
        // column 5, which is where the snapped model is read.
        std::vector<std::uint8_t> bytes(1920 * 1200, 0);
        bytes[5] = 77;
        pylon_emu::QueueGrab(profile0, pylon_emu::GrabOutcome::Image(Pylon::EPixelType::Mono8, 1920, 1200,
                                                                      std::move(bytes), 3));
        const auto model = profile->SnapProfileModel(0, false);
        EXPECT_EQ(model->GetOutputMat()->at<std::uint8_t>(0, 5), 77);
    });
}
