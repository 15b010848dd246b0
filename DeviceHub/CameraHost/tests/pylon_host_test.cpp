// Tests of the camera host over the emulated camera registry.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "camera_host/camera_host_manager.h"
#include "modcontrol/logger_manager.h"
#include "modcontrol/module_exception.h"
#include "pylon_host.h"
#include "pylon_standin/emulation.h"

namespace {

using camera_host::CameraHostManager;
using camera_host::CameraInfo;
using camera_host::MyTriggerType;
using camera_host::PylonHost;
using Pylon::EPixelType;
using pylon_emu::GrabOutcome;
using Strings = std::vector<std::string>;

// The text of the exception of type E that `call` throws.
template <class E>
std::string Thrown(const std::function<void()>& call) {
    // Only exceptions of type E are caught; any other type escapes and fails the test.
    try {
        call();
    } catch (const E& error) {
        return error.what();
    }
    // A fixed text that no expected message equals, so a call that throws nothing fails the
    // comparison.
    return "<nothing thrown>";
}

// Returns a copy of the caught ModuleException so tests can check its type, source, message and
// details.
modcontrol::ModuleException ThrownModuleError(const std::function<void()>& call) {
    try {
        call();
    } catch (const modcontrol::ModuleException& error) {
        return error;
    }
    // Placeholder with type 0 and the text "<nothing thrown>", so a call that throws nothing fails
    // the field checks.
    return {modcontrol::ModuleExceptionType{0}, "", "<nothing thrown>", ""};
}

// Each test starts from an empty emulated registry and a fresh manager whose factory builds
// PylonHost, and every logger event is recorded as "type|source|message".
class PylonHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        pylon_emu::Reset();
        manager.Reset();
        // The 7 ms in Timing is what each RetrieveResult is asked to wait, as
        // RetriesUntilAGrabSucceeds reads back through LastRetrieveTimeout.
        CameraHostManager::SetHostFactory([] {
            return std::make_unique<PylonHost>(PylonHost::Timing{std::chrono::milliseconds(7), std::chrono::milliseconds(0)});
        });
        // Events arrive with their type as a number, e.g. "3|CamManager|Pylon Start:900"; the sink
        // is keyed by this so TearDown removes exactly this one.
        modcontrol::LoggerManager::SetEventSink(
            [this](std::shared_ptr<modcontrol::EventMessage> event) {
                events.push_back(std::to_string(static_cast<int>(event->type)) + "|" + event->source + "|" +
                                 event->message);
            },
            this);
    }

    void TearDown() override {
        modcontrol::LoggerManager::ClearEventSink(this);
        manager.Reset();  // the cameras go before the devices they hold
        // A null factory restores the default, which DefaultFactoryMakesThisHost shows also builds
        // PylonHost.
        CameraHostManager::SetHostFactory(nullptr);
        // The emulation is reset only after the manager has released its cameras.
        pylon_emu::Reset();
    }

    // Returns the emulation's device id, which the log, queue and feature queries take; the serial
    // is what the host sees.
    int Attach(const std::string& serial, const std::string& model = "Cam-A") {
        pylon_emu::DeviceSpec spec;
        spec.serial = serial;
        spec.model = model;
        return pylon_emu::AddDevice(spec);
    }

    // Init followed by UpdateDeviceList, so devices attached before the call are known to the
    // host.
    void Start() {
        manager.Init();
        manager.UpdateDeviceList();
    }

    // Every test here runs one host; the reference cast throws std::bad_cast if it is not a
    // PylonHost.
    PylonHost& Host() { return dynamic_cast<PylonHost&>(*manager.hosts.at(0)); }

    // A registered camera 900 with nothing logged yet.
    int Registered900() {
        // Camera 900 registered in group 0, with the registration's events cleared so a test sees
        // only its own.
        const int id = Attach("900");
        Start();
        manager.RegisterCamera("900", 0);
        events.clear();
        return id;
    }

    // std::erase removes every equal entry, not just the first.
    static Strings Without(Strings log, const std::string& entry) {
        std::erase(log, entry);
        return log;
    }

    CameraHostManager& manager = CameraHostManager::Instance();
    Strings events;
};

// ---- life cycle -------------------------------------------------------------------

TEST_F(PylonHostTest, InitStartsSdkAndDeInitStopsIt) {
    // The second Start adds no events and no second transport layer: Init of a running manager
    // does nothing.
    Start();
    Start();
    EXPECT_EQ(events, (Strings{"3|CamManager|Pylon Driver - Initializing", "3|CamManager|Pylon Driver - Initialized"}));
    EXPECT_TRUE(pylon_emu::SdkInitialised());
    EXPECT_EQ(pylon_emu::TransportLayersHeld(), 1);

    // DeInit with no cameras registered shuts the SDK down and gives back the transport layer.
    manager.DeInit();
    EXPECT_FALSE(pylon_emu::SdkInitialised());
    EXPECT_EQ(pylon_emu::TransportLayersHeld(), 0);
}

// With the transport layer refused, Init throws after logging only its first event and leaves the
// manager uninitialised.
TEST_F(PylonHostTest, MissingTransportLayerFailsInitAndEnumeratesNothing) {
    Attach("900");
    pylon_emu::FailTransportLayer(true);
    EXPECT_EQ(Thrown<std::runtime_error>([&] { manager.Init(); }),
              "PylonHost::Init: failed to create USB transport layer.");
    EXPECT_FALSE(manager.initialised);
    EXPECT_EQ(events, (Strings{"3|CamManager|Pylon Driver - Initializing"}));

    // Enumeration after the failed Init neither throws nor lists the attached camera.
    manager.UpdateDeviceList();
    EXPECT_TRUE(manager.FindCameras({"Cam-A"}).empty());
    EXPECT_TRUE(manager.GetUnregisteredCameras().empty());
}

// With the default factory back, the host is still a PylonHost; with no device attached, no model
// name, empty or not, finds anything.
TEST_F(PylonHostTest, DefaultFactoryMakesThisHostAndAnEmptyStationHasNoCameras) {
    CameraHostManager::SetHostFactory(nullptr);
    Start();
    ASSERT_NE(dynamic_cast<PylonHost*>(manager.hosts.at(0).get()), nullptr);
    EXPECT_TRUE(manager.FindCameras({"Cam-A", ""}).empty());
    EXPECT_TRUE(manager.GetUnregisteredCameras().empty());
}

// Calling the host's DeInit directly is refused too, counting its own cameras, and the SDK stays
// up.
TEST_F(PylonHostTest, DeInitIsRefusedWhileCamerasAreRegistered) {
    Registered900();
    EXPECT_EQ(Thrown<std::runtime_error>([&] { Host().DeInit(); }),
              "PylonHost::DeInit: 1 camera(s) still registered - device DeInit must release them first.");
    EXPECT_TRUE(pylon_emu::SdkInitialised());

    manager.RemoveCamera("900");
    manager.DeInit();
    EXPECT_FALSE(pylon_emu::SdkInitialised());
}

// ---- enumeration and registration ------------------------------------------------------

TEST_F(PylonHostTest, FindCamerasOrdersBySerialAndPassesOddDevicesBy) {
    // FindCameras keeps only devices that have both serial and model and whose serial is a whole
    // decimal number that is not too large; results come sorted by serial in the number's own
    // text, so 0077 reports as 77.
    Attach("901");
    Attach("900");
    Attach("0077");
    Attach("950", "Cam-B");
    Attach("12x");  // not a whole number: not one of ours
    Attach("99999999999");
    // A device with no serial and one with no model; neither appears.
    pylon_emu::AddDevice({std::nullopt, "Cam-A"});
    pylon_emu::AddDevice({"960", std::nullopt});
    Start();

    Strings found;
    for (const CameraInfo& info : manager.FindCameras({"Cam-A", "Cam-B"})) {
        found.push_back(info.serialNumber + "/" + info.modelName);
        // Enumerated cameras are reported closed, with no size and no throughput maximum.
        EXPECT_FALSE(info.isOpen);
        EXPECT_EQ(info.size, cv::Size());
        EXPECT_EQ(info.throughputLimitMax, 0);
    }
    EXPECT_EQ(found, (Strings{"77/Cam-A", "900/Cam-A", "901/Cam-A", "950/Cam-B"}));
    // Model names match case-sensitively.
    EXPECT_TRUE(manager.FindCameras({"cam-a"}).empty());
}

// Unregistered cameras are listed in attachment order with the serial text as the device reports
// it, whatever the model, including a device with neither serial nor model, shown as "/".
TEST_F(PylonHostTest, UnregisteredCamerasAreEveryDeviceNotHeldOpen) {
    Attach("901");
    Attach("0900");
    Attach("950", "Cam-B");
    pylon_emu::AddDevice({std::nullopt, std::nullopt});
    Start();
    auto listed = [&] {
        Strings out;
        for (const CameraInfo& info : manager.GetUnregisteredCameras()) out.push_back(info.serialNumber + "/" + info.modelName);
        return out;
    };
    EXPECT_EQ(listed(), (Strings{"901/Cam-A", "0900/Cam-A", "950/Cam-B", "/"}));

    // Registering "900" takes device "0900" off the list, since serials compare as numbers;
    // removing it puts it back.
    manager.RegisterCamera("900", 0);
    EXPECT_EQ(listed(), (Strings{"901/Cam-A", "950/Cam-B", "/"}));
    manager.RemoveCamera("900");
    EXPECT_EQ(listed().size(), 4u);
}

// A serial is known only if its whole text is a decimal number equal to an attached device's;
// leading zeros are fine, while a leading space, trailing letters or a too-large number are not.
TEST_F(PylonHostTest, SerialTextsAreWholeDecimalNumbers) {
    Attach("12x");  // an odd device ahead of ours blocks nothing
    pylon_emu::AddDevice({std::nullopt, "Cam-A"});
    Attach("900");
    Start();
    struct Case {
        std::string serial;
        bool known;
    };
    for (const Case& c : {Case{"900", true}, Case{"0900", true}, Case{"900x", false}, Case{"12", false},
                          Case{"12x", false}, Case{"", false}, Case{" 900", false}, Case{"99999999999", false},
                          Case{"901", false}}) {
        EXPECT_EQ(Host().HasCamera(c.serial), c.known) << c.serial;
    }
    // The host's own RegisterCamera reports texts that are not numbers with invalid_argument and
    // too-large numbers with out_of_range, both reading "stoi", and an unknown number with
    // runtime_error.
    EXPECT_EQ(Thrown<std::invalid_argument>([&] { Host().RegisterCamera("12x"); }), "stoi");
    EXPECT_EQ(Thrown<std::invalid_argument>([&] { Host().RegisterCamera("abc"); }), "stoi");
    EXPECT_EQ(Thrown<std::out_of_range>([&] { Host().RegisterCamera("99999999999"); }), "stoi");
    EXPECT_EQ(Thrown<std::runtime_error>([&] { Host().RegisterCamera("905"); }), "Camera with SerialNumber 905 not found.");

    // Registered as "0900", looked up as "900": the reported serial is the text of the lookup.
    manager.RegisterCamera("0900", 0);
    EXPECT_EQ(Host().GetCameraInfo("900").serialNumber, "900");
}

// Ok and Unknown accessibility register; the other states are refused with their own texts and
// leave the serial without a group.
TEST_F(PylonHostTest, AccessibilityDecidesRegistration) {
    using Pylon::EDeviceAccessibility;
    struct Case {
        EDeviceAccessibility accessibility;
        std::string error;  // empty: registers
    };
    const std::vector<Case> cases = {
        {EDeviceAccessibility::Ok, ""},
        {EDeviceAccessibility::Unknown, ""},
        {EDeviceAccessibility::Opened, "Camera opened only for read-only (Accessibility Opened)"},
        {EDeviceAccessibility::OpenedExclusively, "Camera used by another process (Opened Exclusively)"},
        {EDeviceAccessibility::NotReachable, "Camera unkown accessibility (Accessibility NotReachable)"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Case i gets serial 100 + i, so the second loop finds each case's device again.
        pylon_emu::DeviceSpec spec{std::to_string(100 + i), "Cam-A"};
        spec.accessibility = cases[i].accessibility;
        pylon_emu::AddDevice(spec);
    }
    Start();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string serial = std::to_string(100 + i);
        if (cases[i].error.empty()) {
            EXPECT_NO_THROW(manager.RegisterCamera(serial, 0)) << serial;
        } else {
            EXPECT_EQ(Thrown<std::runtime_error>([&] { manager.RegisterCamera(serial, 0); }), cases[i].error);
            EXPECT_EQ(manager.GetGroup(serial), -1);
        }
    }
    // Held by this process already.
    EXPECT_EQ(Thrown<std::runtime_error>([&] { Host().RegisterCamera("100"); }),
              "Camera used by another process (Opened Exclusively)");
}

// The SDK's exception from Open passes through unchanged and the camera is never entered, so
// nothing blocks DeInit afterwards.
TEST_F(PylonHostTest, CameraThatFailsToOpenIsNotRegistered) {
    const int id = Attach("900");
    pylon_emu::ThrowOn(id, "Open", "Device is busy");
    Start();
    EXPECT_EQ(Thrown<GenICam::GenericException>([&] { manager.RegisterCamera("900", 0); }), "Device is busy");
    EXPECT_TRUE(manager.registeredCameras.empty());
    EXPECT_EQ(Thrown<std::runtime_error>([&] { Host().IsGrabbing("900"); }),
              "Camera with the given Serial Number not registered.");
    EXPECT_NO_THROW(manager.DeInit());
}

// A second start or stop in the same state is skipped, so each logs one event; the grab uses the
// latest-image-only strategy.
TEST_F(PylonHostTest, GrabbingStartsAndStopsOnceWithOneEventEach) {
    const int id = Registered900();
    Host().StartGrabbing("900");
    Host().StartGrabbing("900");
    EXPECT_TRUE(Host().IsGrabbing("900"));
    EXPECT_EQ(pylon_emu::LastGrabStrategy(id), Pylon::GrabStrategy_LatestImageOnly);
    Host().StopGrabbing("900");
    Host().StopGrabbing("900");
    EXPECT_FALSE(pylon_emu::IsGrabbing(id));
    EXPECT_EQ(events, (Strings{"3|CamManager|Pylon Start:900", "3|CamManager|Pylon Stop:900"}));
}

// Removing a grabbing camera stops it before closing it, and afterwards the host no longer knows
// the serial.
TEST_F(PylonHostTest, RemoveCameraStopsClosesAndForgetsIt) {
    const int id = Registered900();
    Host().StartGrabbing("900");
    manager.RemoveCamera("900");
    EXPECT_EQ(pylon_emu::Log(id), (Strings{"Open", "StartGrabbing", "StopGrabbing", "Close"}));
    EXPECT_FALSE(pylon_emu::IsOpen(id));
    EXPECT_EQ(Thrown<std::runtime_error>([&] { Host().GetCameraInfo("900"); }),
              "Camera with the given Serial Number not registered.");
}

// The emulation's ForgetRemoved drops unplugged devices only; a camera that held one still lets go.
TEST_F(PylonHostTest, ForgottenUnpluggedDeviceLeavesItsCameraReleasable) {
    // 901 is attached but never opened; it checks that releasing the removed 900 touches no other
    // device.
    const int id = Registered900();
    const int other = Attach("901");
    pylon_emu::RemoveDevice(id);
    pylon_emu::ForgetRemoved();
    // The host still holds the forgotten device, so the SDK reports the removal instead of the
    // host refusing the serial.
    EXPECT_EQ(Thrown<GenICam::RuntimeException>([&] { Host().StartGrabbing("900"); }), "Device has been removed.");
    manager.RemoveCamera("900");
    EXPECT_FALSE(pylon_emu::IsOpen(other));
    // After re-enumeration only 901 remains.
    manager.UpdateDeviceList();
    ASSERT_EQ(manager.FindCameras({"Cam-A"}).size(), 1U);
    EXPECT_EQ(manager.FindCameras({"Cam-A"})[0].serialNumber, "901");
}

TEST_F(PylonHostTest, CameraInfoOfRegisteredCamera) {
    // The 500000000 in the spec comes back as throughputLimitMax, and 1920 x 1200 as the size.
    pylon_emu::DeviceSpec spec{"900", "Cam-A", 1920, 1200, 500000000};
    pylon_emu::AddDevice(spec);
    Start();
    manager.RegisterCamera("900", 0);
    manager.SetThroughPut("900", 24000000);
    // Looked up with a leading zero, the reported serial echoes the text asked for; a registered
    // camera reports open with the limit just set.
    const CameraInfo info = Host().GetCameraInfo("0900");
    EXPECT_EQ(info.serialNumber, "0900");
    EXPECT_EQ(info.modelName, "Cam-A");
    EXPECT_EQ(info.reserved, 0);
    EXPECT_EQ(info.size, cv::Size(1920, 1200));
    EXPECT_TRUE(info.isOpen);
    EXPECT_EQ(info.throughputLimit, 24000000);
    EXPECT_EQ(info.throughputLimitMax, 500000000);
}

// Camera 900 is registered and 901 is not attached; all fifteen calls fail on the registry check
// and the device log holds only the Open of registration.
TEST_F(PylonHostTest, OperationsOnUnregisteredSerialFailBeforeTouchingACamera) {
    const int id = Registered900();
    PylonHost& host = Host();
    const std::vector<std::function<void()>> calls = {
        [&] { host.SnapImage("901", true); },      [&] { host.StartGrabbing("901"); },
        [&] { host.StopGrabbing("901"); },         [&] { host.IsGrabbing("901"); },
        [&] { host.GetTriggerMode("901"); },       [&] { host.SetTriggerMode("901", MyTriggerType::FreeRun); },
        [&] { host.SetGain("901", 1); },           [&] { host.SetExposureTime("901", 1); },
        [&] { host.SetBalanceWhiteAuto("901", "Off"); }, [&] { host.SetThroughPut("901", 1); },
        [&] { host.SetThroughputLimitMode("901", true); }, [&] { host.SetRGB8Format("901"); },
        [&] { host.SetGammaCorrection("901", 1); }, [&] { host.GetCameraInfo("901"); },
        [&] { host.RemoveCamera("901"); },
    };
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(Thrown<std::runtime_error>(calls[i]), "Camera with the given Serial Number not registered.") << i;
    }
    EXPECT_EQ(pylon_emu::Log(id), (Strings{"Open"}));
}

// ---- snapping ----------------------------------------------------------------------------

std::vector<std::uint8_t> Ramp(std::size_t n) {
    // Bytes run 1, 8, 15, ... and wrap modulo 256, so neighbouring bytes differ and a swapped or
    // shifted channel shows in the comparison.
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return bytes;
}

// Which types convert, and to what, is given by the table: BayerRG8 fails though Mono8 converts,
// and BayerRG12 becomes two channels. A buffer must hold width x height x bits / 8 bytes, e.g. 4 x
// 4 RGB8 needs 48, so 47 fails; longer buffers are accepted.
TEST_F(PylonHostTest, PixelTypesBecomeMatricesOrFailWithTheirTexts) {
    const int id = Registered900();
    struct Case {
        std::string name;
        EPixelType type;
        std::uint32_t width, height;
        std::size_t bytes;
        int matType;        // when it converts
        std::string error;  // when it does not
        bool invalidArgument = false;
    };
    // A type value outside the named ones, which the table expects reported with neither colour
    // flag and 8 bits per pixel.
    const auto neither = static_cast<EPixelType>(0x00080001);
    const std::vector<Case> cases = {
        {"Mono8", EPixelType::Mono8, 640, 480, 640 * 480, CV_8UC1, ""},
        {"RGB8", EPixelType::RGB8, 3, 2, 18, CV_8UC3, ""},
        {"BGR8", EPixelType::BGR8, 3, 2, 18, CV_8UC3, ""},
        {"YCbCr422", EPixelType::YCbCr422_8, 4, 2, 16, CV_8UC2, ""},
        {"YUV422packed", EPixelType::YUV422packed, 4, 2, 16, CV_8UC2, ""},
        {"longer buffer", EPixelType::Mono8, 4, 2, 9, CV_8UC1, ""},
        {"BayerRG8", EPixelType::BayerRG8, 4, 2, 8, 0, "Unsupported bit depth: 8", true},
        {"BayerRG12", EPixelType::BayerRG12, 4, 2, 16, CV_8UC2, ""},
        {"Mono16", EPixelType::Mono16, 4, 2, 16, 0, "Unsupported bit depth: 16", true},
        {"Mono12", EPixelType::Mono12, 4, 2, 16, 0, "Unsupported bit depth: 16", true},
        {"RGBA8", EPixelType::RGBA8, 4, 2, 32, 0, "Unsupported bit depth: 32", true},
        {"RGB16", EPixelType::RGB16, 4, 2, 48, 0, "Unsupported bit depth: 48", true},
        {"undefined", EPixelType::Undefined, 4, 2, 8, 0, "Not supported image format RGB:false Mono: false BPP: 0"},
        {"no flag", neither, 4, 2, 8, 0, "Not supported image format RGB:false Mono: false BPP: 8"},
        {"short Mono8", EPixelType::Mono8, 4, 4, 15, 0,
         "Grab buffer too short: 15 bytes for 4 x 4 pixels at 8 bits per pixel, 16 needed"},
        {"short RGB8", EPixelType::RGB8, 4, 4, 47, 0,
         "Grab buffer too short: 47 bytes for 4 x 4 pixels at 24 bits per pixel, 48 needed"},
        {"short YCbCr", EPixelType::YCbCr422_8, 5, 3, 0, 0,
         "Grab buffer too short: 0 bytes for 5 x 3 pixels at 16 bits per pixel, 30 needed"},
        {"empty frame", EPixelType::RGB8, 0, 3, 0, CV_8UC3, ""},
    };
    // Frame ids start at 41 and rise per case, so each snap must return the id of the grab queued
    // for it.
    long frame = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = Ramp(c.bytes);
        // Each snap has to consume exactly its own grab, failed conversions included, or the next
        // case would read a stale frame id.
        pylon_emu::QueueGrab(id, GrabOutcome::Image(c.type, c.width, c.height, bytes, ++frame));
        if (!c.error.empty()) {
            if (c.invalidArgument) {
                EXPECT_EQ(Thrown<std::invalid_argument>([&] { manager.SnapImage("900", false); }), c.error);
            } else {
                EXPECT_EQ(Thrown<std::runtime_error>([&] { manager.SnapImage("900", false); }), c.error);
            }
            continue;
        }
        // This id is the frame id and shadows the device id for the rest of the iteration.
        const auto [image, id] = manager.SnapImage("900", false);
        EXPECT_EQ(id, frame);
        ASSERT_EQ(image->type(), c.matType);
        ASSERT_EQ(image->rows, static_cast<int>(c.height));
        ASSERT_EQ(image->cols, static_cast<int>(c.width));
        ASSERT_TRUE(image->isContinuous());
        const int channels = image->channels();
        for (std::size_t i = 0; i < image->total() * channels; ++i) {
            // Three-channel images come back with their first and third bytes swapped.
            const std::size_t pixel = i / channels, channel = i % channels;
            // With Ramp bytes 1, 8, 15 the first pixel reads 15, 8, 1, for BGR8 as for RGB8.
            const std::size_t source = channels == 3 ? pixel * 3 + (2 - channel) : i;
            ASSERT_EQ(image->data[i], bytes[source]) << i;
        }
    }
}

// The camera's red, green, blue land in OpenCV's blue, green, red order.
TEST_F(PylonHostTest, RgbImageHasCameraBlueInFirstChannel) {
    const int id = Registered900();
    pylon_emu::QueueGrab(id, GrabOutcome::Image(EPixelType::RGB8, 1, 1, {200, 100, 50}, 5));
    const auto image = manager.SnapImage("900", false).first;
    EXPECT_EQ(image->at<cv::Vec3b>(0, 0), cv::Vec3b(50, 100, 200));
}

// A frame's pixels are converted into the image this camera delivered last
// once its caller has let go of every reference to it, and never while any
// reference, a shared pointer or a matrix header, is still held.
TEST_F(PylonHostTest, ImagesLetGoOfAreReusedAndHeldOnesAreNeverOverwritten) {
    const int id = Registered900();
    std::int64_t frame = 0;
    // Each snap queues a 2 x 1 RGB8 frame whose first byte is first, so pixel (0,0) reads back as
    // (3, 2, first).
    auto snap = [&](std::uint8_t first) {
        ++frame;
        pylon_emu::QueueGrab(id, GrabOutcome::Image(EPixelType::RGB8, 2, 1, {first, 2, 3, 4, 5, 6}, frame));
        return manager.SnapImage("900", false).first;
    };
    auto held = snap(10);
    const uchar* heldPixels = held->data;
    auto second = snap(20);
    // held still owns its pixels, so the second frame goes elsewhere and held keeps reading 10.
    EXPECT_NE(second->data, heldPixels);
    EXPECT_EQ(held->at<cv::Vec3b>(0, 0), cv::Vec3b(3, 2, 10));

    const cv::Mat header = *second;  // the pointer goes, the pixels stay shared
    second.reset();
    auto third = snap(30);
    // A bare matrix header still counts as a holder, so the third frame avoids those pixels.
    EXPECT_NE(third->data, header.data);
    EXPECT_EQ(header.at<cv::Vec3b>(0, 0), cv::Vec3b(3, 2, 20));

    const uchar* thirdPixels = third->data;
    third.reset();
    auto fourth = snap(40);
    // With every reference to the third frame gone, the fourth reuses its pixels in place and
    // rewrites both pixels fully.
    EXPECT_EQ(fourth->data, thirdPixels);
    EXPECT_EQ(fourth->at<cv::Vec3b>(0, 0), cv::Vec3b(3, 2, 40));
    EXPECT_EQ(fourth->at<cv::Vec3b>(0, 1), cv::Vec3b(6, 5, 4));
    EXPECT_EQ(held->at<cv::Vec3b>(0, 0), cv::Vec3b(3, 2, 10));
}

// Failed grabs and timeouts both count as attempts; after a retried grab one event with an empty
// source reports the attempts including the good one, e.g. two timeouts then an image gives 3. The
// first snap also starts grabbing, with its own event.
TEST_F(PylonHostTest, RetriesUntilAGrabSucceeds) {
    const int id = Registered900();
    const auto image = GrabOutcome::Image(EPixelType::Mono8, 2, 2, {1, 2, 3, 4}, 9);
    struct Case {
        std::string name;
        std::vector<GrabOutcome> outcomes;
        Strings events;
    };
    // Nineteen timeouts and then an image: the image is the twentieth and last allowed attempt,
    // and it still succeeds.
    std::vector<GrabOutcome> nineteenTimeouts(19, GrabOutcome::Timeout());
    nineteenTimeouts.push_back(image);
    const std::vector<Case> cases = {
        {"first", {image}, {}},
        {"two timeouts", {GrabOutcome::Timeout(), GrabOutcome::Timeout(), image}, {"1||attempts to grab 3"}},
        {"failed grab", {GrabOutcome::Failed(), image}, {"1||attempts to grab 2"}},
        {"last attempt", nineteenTimeouts, {"1||attempts to grab 20"}},
    };
    int retrieved = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& outcome : c.outcomes) pylon_emu::QueueGrab(id, outcome);
        events.clear();
        EXPECT_EQ(manager.SnapImage("900", false).second, 9);
        Strings expected = c.events;
        if (retrieved == 0) expected.insert(expected.begin(), "3|CamManager|Pylon Start:900");
        EXPECT_EQ(events, expected);
        // retrieved sums every queued outcome, so each outcome costs exactly one retrieve.
        retrieved += static_cast<int>(c.outcomes.size());
        EXPECT_EQ(pylon_emu::RetrieveCount(id), retrieved);
    }
    EXPECT_EQ(pylon_emu::LastRetrieveTimeout(id), 7u);
}

// Twelve failures and eight timeouts use up all twenty attempts; the twenty-first outcome stays
// queued and serves the next snap.
TEST_F(PylonHostTest, TwentyFailedAttemptsAreTooMany) {
    const int id = Registered900();
    for (int i = 0; i < 12; ++i) pylon_emu::QueueGrab(id, GrabOutcome::Failed());
    for (int i = 0; i < 8; ++i) pylon_emu::QueueGrab(id, GrabOutcome::Timeout());
    pylon_emu::QueueGrab(id, GrabOutcome::Image(EPixelType::Mono8, 1, 1, {1}, 21));  // one too late
    const auto error = ThrownModuleError([&] { manager.SnapImage("900", false); });
    EXPECT_EQ(error.type, modcontrol::ModuleExceptionType::DeviceFailure);
    EXPECT_EQ(error.source, "camera");
    EXPECT_EQ(error.message, "Too many grab attempts");
    EXPECT_EQ(error.details, "");
    EXPECT_EQ(pylon_emu::RetrieveCount(id), 20);
    EXPECT_EQ(manager.SnapImage("900", false).second, 21);
}

// Only a snap asked for a software trigger fires one; without it the queued frame is not delivered
// and the snap runs out of its twenty attempts, 1 + 20 retrieves in all.
TEST_F(PylonHostTest, SoftwareTriggerIsSentOnlyWhenAsked) {
    const int id = Registered900();
    manager.StartGrabbing("900", MyTriggerType::SoftwareFrameStart);
    pylon_emu::QueueGrab(id, GrabOutcome::Image(EPixelType::Mono8, 1, 1, {1}, 11));
    EXPECT_EQ(manager.SnapImage("900", true).second, 11);
    EXPECT_EQ(pylon_emu::Log(id).back(), "TriggerSoftware");

    pylon_emu::QueueGrab(id, GrabOutcome::Image(EPixelType::Mono8, 1, 1, {1}, 12));
    EXPECT_EQ(ThrownModuleError([&] { manager.SnapImage("900", false); }).message, "Too many grab attempts");
    EXPECT_EQ(pylon_emu::RetrieveCount(id), 21);
    EXPECT_EQ(pylon_emu::Log(id).back(), "TriggerSoftware");  // still the first one
}

// An SDK failure while snapping, whether from RetrieveResult, the StartGrabbing a snap does first,
// or the software trigger, becomes a DeviceFailure from "camera" carrying the SDK's text.
TEST_F(PylonHostTest, SdkErrorsWhileSnappingBecomeDeviceFailures) {
    struct Case {
        std::string operation;
        bool softwareTrigger;
    };
    for (const Case& c : {Case{"RetrieveResult", false}, Case{"StartGrabbing", false}, Case{"TriggerSoftware", true}}) {
        SCOPED_TRACE(c.operation);
        const int id = Attach("900");
        Start();
        manager.RegisterCamera("900", 0);
        pylon_emu::ThrowOn(id, c.operation, "USB link lost");
        const auto error = ThrownModuleError([&] { manager.SnapImage("900", c.softwareTrigger); });
        EXPECT_EQ(error.type, modcontrol::ModuleExceptionType::DeviceFailure);
        EXPECT_EQ(error.source, "camera");
        EXPECT_EQ(error.message, "USB link lost");
        // The manager lets go of its cameras before the emulation drops the devices, as in
        // TearDown, and each case attaches 900 anew.
        manager.Reset();
        pylon_emu::Reset();
    }
}

// ---- trigger set-ups ------------------------------------------------------------------

TEST_F(PylonHostTest, TriggerSetupsWriteTheirFeaturesInOrderAndReadBack) {
    // Each set-up writes selector, mode and source in that order; free run writes only selector
    // and mode, and an unknown value writes nothing.
    const int id = Registered900();
    struct Case {
        MyTriggerType trigger;
        Strings writes;
    };
    const std::vector<Case> cases = {
        {MyTriggerType::HardwareFrameStart, {"TriggerSelector=FrameStart", "TriggerMode=On", "TriggerSource=Line1"}},
        {MyTriggerType::HardwareAcquisitionStart,
         {"TriggerSelector=AcquisitionStart", "TriggerMode=On", "TriggerSource=Line1"}},
        {MyTriggerType::HardwareExposureStart,
         {"TriggerSelector=ExposureStart", "TriggerMode=On", "TriggerSource=Line1"}},
        {MyTriggerType::SoftwareFrameStart, {"TriggerSelector=FrameStart", "TriggerMode=On", "TriggerSource=Software"}},
        {MyTriggerType::FreeRun, {"TriggerSelector=FrameStart", "TriggerMode=Off"}},
        {static_cast<MyTriggerType>(7), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.trigger));
        // Slicing from the earlier log length isolates this case's writes; reads leave no entries.
        const std::size_t before = pylon_emu::Log(id).size();
        Host().SetTriggerMode("900", c.trigger);
        const Strings log = pylon_emu::Log(id);
        EXPECT_EQ(Strings(log.begin() + static_cast<long>(before), log.end()), c.writes);
        if (!c.writes.empty()) {
            EXPECT_EQ(Host().GetTriggerMode("900"), c.trigger);
        }
    }
    // Free run leaves the source of the last software set-up as it was.
    EXPECT_EQ(pylon_emu::Feature(id, "TriggerSource"), "Software");
    // The unknown value 7 changed nothing, so the free run set before it still reads back.
    EXPECT_EQ(Host().GetTriggerMode("900"), MyTriggerType::FreeRun);
}

// Mode Off reads as free run whatever the selector; with mode On, AcquisitionStart and
// ExposureStart give their hardware modes even with a Software source, and FrameStart or
// FrameBurstStart give software frame start only with a Software source.
TEST_F(PylonHostTest, TriggerModeReadsBackCamerasSetUpByOtherMeans) {
    const int id = Registered900();
    struct Case {
        std::string selector, mode, source;
        MyTriggerType expected;
    };
    for (const Case& c : {Case{"FrameStart", "Off", "Software", MyTriggerType::FreeRun},
                          Case{"AcquisitionStart", "Off", "Line1", MyTriggerType::FreeRun},
                          Case{"AcquisitionStart", "On", "Software", MyTriggerType::HardwareAcquisitionStart},
                          Case{"ExposureStart", "On", "Software", MyTriggerType::HardwareExposureStart},
                          Case{"FrameBurstStart", "On", "Line3", MyTriggerType::HardwareFrameStart},
                          Case{"FrameBurstStart", "On", "Software", MyTriggerType::SoftwareFrameStart},
                          Case{"FrameStart", "On", "Line2", MyTriggerType::HardwareFrameStart}}) {
        pylon_emu::SetFeature(id, "TriggerSelector", c.selector);
        pylon_emu::SetFeature(id, "TriggerMode", c.mode);
        pylon_emu::SetFeature(id, "TriggerSource", c.source);
        EXPECT_EQ(Host().GetTriggerMode("900"), c.expected) << c.selector << " " << c.mode << " " << c.source;
    }
}

// The repeat in the same mode writes nothing; the switch stops, rewrites all three trigger
// features and starts again.
TEST_F(PylonHostTest, ManagerRestartsAGrabbingCameraInAnotherTriggerMode) {
    const int id = Registered900();
    manager.StartGrabbing("900", MyTriggerType::HardwareFrameStart);
    manager.StartGrabbing("900", MyTriggerType::HardwareFrameStart);
    manager.StartGrabbing("900", MyTriggerType::SoftwareFrameStart);
    EXPECT_EQ(pylon_emu::Log(id),
              (Strings{"Open", "TriggerSelector=FrameStart", "TriggerMode=On", "TriggerSource=Line1", "StartGrabbing",
                       "StopGrabbing", "TriggerSelector=FrameStart", "TriggerMode=On", "TriggerSource=Software",
                       "StartGrabbing"}));
}

// ---- parameters --------------------------------------------------------------------------

TEST_F(PylonHostTest, SettersWriteTheirFeatures) {
    // Each case attaches a new device because whether the colour space mode is writable is fixed
    // in its spec.
    struct Case {
        std::string name;
        std::function<void(PylonHost&)> call;
        Strings writes;
        bool colorSpaceWritable = true;
    };
    const std::vector<Case> cases = {
        {"gain", [](PylonHost& h) { h.SetGain("900", 3.5f); }, {"Gain=3.5"}},
        {"exposure", [](PylonHost& h) { h.SetExposureTime("900", 500.0f); }, {"ExposureTime=500"}},
        {"white balance", [](PylonHost& h) { h.SetBalanceWhiteAuto("900", "Continuous"); }, {"BalanceWhiteAuto=Continuous"}},
        {"throughput", [](PylonHost& h) { h.SetThroughPut("900", 24000000); },
         {"DeviceLinkThroughputLimitMode=On", "DeviceLinkThroughputLimit=24000000"}},
        {"limit off", [](PylonHost& h) { h.SetThroughputLimitMode("900", false); }, {"DeviceLinkThroughputLimitMode=Off"}},
        {"limit on", [](PylonHost& h) { h.SetThroughputLimitMode("900", true); }, {"DeviceLinkThroughputLimitMode=On"}},
        {"rgb8", [](PylonHost& h) { h.SetRGB8Format("900"); }, {"PixelFormat=RGB8", "BslColorSpaceMode=RGB"}},
        {"rgb8 without colour space", [](PylonHost& h) { h.SetRGB8Format("900"); }, {"PixelFormat=RGB8"}, false},
        {"gamma", [](PylonHost& h) { h.SetGammaCorrection("900", 0.7f); }, {"Gamma=0.7"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pylon_emu::DeviceSpec spec{"900", "Cam-A"};
        spec.colorSpaceModeWritable = c.colorSpaceWritable;
        const int id = pylon_emu::AddDevice(spec);
        Start();
        manager.RegisterCamera("900", 0);
        c.call(Host());
        // Without drops the Open of registration so only the setter's writes are compared.
        EXPECT_EQ(Without(pylon_emu::Log(id), "Open"), c.writes);
        manager.Reset();
        pylon_emu::Reset();
    }
}

// Floats pass to the features unrounded: 12345.5 and 0.25 are exact in float.
TEST_F(PylonHostTest, ValuesReachTheCameraUnconverted) {
    const int id = Registered900();
    manager.SetExposureTime("900", 12345.5f);
    manager.SetGain("900", 0.25f);
    manager.SetGammaCorrection("900", 0.5f);  // the manager maps it to 0.7
    EXPECT_EQ(pylon_emu::FloatFeature(id, "ExposureTime"), 12345.5);
    EXPECT_EQ(pylon_emu::FloatFeature(id, "Gain"), 0.25);
    // The expectation computes 1 - 0.6 x 0.5 in float and then widens it, since 0.7 itself has no
    // exact float value.
    EXPECT_EQ(pylon_emu::FloatFeature(id, "Gamma"), static_cast<double>(1.0f - 0.6f * 0.5f));
}

// SDK errors reach the caller unchanged. SetThroughPut writes the mode On before its limit write
// fails, and that earlier write stays.
TEST_F(PylonHostTest, SetterErrorsPassUnchangedAndKeepEarlierWrites) {
    pylon_emu::DeviceSpec spec{"900", "Cam-A"};
    spec.throughputMax = 300000000;
    const int id = pylon_emu::AddDevice(spec);
    Start();
    manager.RegisterCamera("900", 0);
    manager.SetThroughputLimitMode("900", false);
    EXPECT_THROW(manager.SetThroughPut("900", 300000001), GenICam::OutOfRangeException);
    EXPECT_EQ(pylon_emu::Feature(id, "DeviceLinkThroughputLimitMode"), "On");
    EXPECT_THROW(manager.SetBalanceWhiteAuto("900", "Sometimes"), GenICam::InvalidArgumentException);
    // ThrowOn makes access to the named feature throw; the TriggerMode case shows that reads fail
    // too.
    pylon_emu::ThrowOn(id, "Gain", "Gain is locked");
    EXPECT_EQ(Thrown<GenICam::GenericException>([&] { manager.SetGain("900", 1); }), "Gain is locked");
    pylon_emu::ThrowOn(id, "TriggerMode", "Trigger is locked");
    EXPECT_EQ(Thrown<GenICam::GenericException>([&] { Host().GetTriggerMode("900"); }), "Trigger is locked");
}

}  // namespace
