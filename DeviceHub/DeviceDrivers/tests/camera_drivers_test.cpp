// Tests of the one-camera and several-camera drivers over the emulated camera registry.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "camera_host/camera_host_manager.h"
#include "devicedrivers/universal_cam_driver.h"
#include "devicedrivers/universal_cams_driver.h"
#include "modcontrol/module_exception.h"
#include "pylon_standin/emulation.h"

namespace {

using camera_host::CameraHostManager;
using camera_host::MyTriggerType;
using devicehub::CamSettings;
using devicehub::UniversalCamDriver;
using devicehub::UniversalCamsDriver;
using modcontrol::ModuleStatusType;
using Pylon::EPixelType;
using pylon_emu::GrabOutcome;
using Strings = std::vector<std::string>;

// Each settings value is a model list followed by a group. The drivers search by the models and
// register every camera they find under the group, which is why Registered() reports photo cameras
// as "@0" and profile cameras as "@1".
const CamSettings kPhoto{{"Photo-1", "Photo-2"}, 0};
const CamSettings kProfile{{"Profile-1"}, 1};

class CameraDriversTest : public ::testing::Test {
protected:
    // The manager is a process-wide singleton. Every test therefore resets it and the emulated
    // devices before Init, so no camera registered by an earlier test is still held.
    void SetUp() override {
        pylon_emu::Reset();
        manager.Reset();
        CameraHostManager::SetHostFactory(nullptr);  // the service's own host
        manager.Init();
    }

    // Resetting again afterwards empties the singleton and the emulator even when a test ends with
    // cameras still registered, as the forwarding and plugged-back tests do.
    void TearDown() override {
        manager.Reset();
        pylon_emu::Reset();
    }

    // Plugs a camera in; the next Reconnect sees it.
    int Plug(const std::string& serial, const std::string& model) {
        // The returned id names the emulated device, not the serial. A camera plugged back with
        // the same serial gets a fresh id whose log, open state and grab queue are its own, and
        // the plugged-back tests rely on that.
        const int id = pylon_emu::AddDevice({serial, model});
        manager.UpdateDeviceList();
        return id;
    }

    void Unplug(int id) {
        pylon_emu::RemoveDevice(id);
        manager.UpdateDeviceList();
    }

    // Builds "serial@group" strings from the manager's own registration table and sorts them, so
    // checks do not depend on the table's iteration order. A wrong group or a leftover
    // registration shows up as a mismatch.
    Strings Registered() const {
        Strings serials;
        for (const auto& [serial, entry] : manager.registeredCameras) serials.push_back(serial + "@" + std::to_string(entry.group));
        std::sort(serials.begin(), serials.end());
        return serials;
    }

    template <class Driver>
    static ModuleStatusType Status(Driver& driver) {
        const auto status = driver.GetStatus();
        EXPECT_EQ(status->name, "");
        EXPECT_EQ(status->text, "");
        return status->type;
    }

    // This is the same singleton the drivers reach through their own Manager() helper, so
    // registrations a driver makes are visible here.
    CameraHostManager& manager = CameraHostManager::Instance();
};

// ---- one camera ----------------------------------------------------------------------------

TEST_F(CameraDriversTest, SingleDriverBindsOnlyWhileExactlyOneCameraIsAttached) {
    UniversalCamDriver driver(kPhoto);
    // No camera matches, so found is empty and no serial is held. Reconnect falls through every
    // branch and the status stays Disconnected.
    driver.Reconnect();
    EXPECT_EQ(Status(driver), ModuleStatusType::Disconnected);

    const int first = Plug("900", "Photo-1");
    Plug("777", "Profile-1");  // another model does not count
    // FindCameras gets only the photo models, so found holds just 900 and the last branch of
    // Reconnect registers it in group 0.
    driver.Reconnect();
    EXPECT_EQ(Status(driver), ModuleStatusType::Connected);
    EXPECT_EQ(Registered(), (Strings{"900@0"}));
    driver.Reconnect();  // nothing changes
    // A log of just Open shows the settled poll returned early, without closing and reopening the
    // camera.
    EXPECT_EQ(pylon_emu::Log(first), (Strings{"Open"}));

    const int second = Plug("901", "Photo-2");
    // Two photo cameras now match and found.size() is 2. The bound serial is released, and nothing
    // is bound while the count is not exactly one.
    driver.Reconnect();
    EXPECT_EQ(Status(driver), ModuleStatusType::Disconnected);
    EXPECT_TRUE(Registered().empty());
    EXPECT_FALSE(pylon_emu::IsOpen(first));

    Unplug(first);
    // With 901 the only match and no serial held, this poll binds it. A release and a bind never
    // happen in the same call.
    driver.Reconnect();
    EXPECT_EQ(Status(driver), ModuleStatusType::Connected);
    EXPECT_EQ(driver.GetCameraInfo()->serialNumber, "901");

    Unplug(second);
    // Zero matches with 901 bound releases it. manager.DeInit then succeeds because no camera is
    // left registered.
    driver.Reconnect();
    EXPECT_EQ(Status(driver), ModuleStatusType::Disconnected);
    EXPECT_TRUE(Registered().empty());
    EXPECT_NO_THROW(manager.DeInit());
}

TEST_F(CameraDriversTest, SingleDriverRebindsACameraSwappedForAnother) {
    UniversalCamDriver driver(kPhoto);
    const int old = Plug("900", "Photo-1");
    driver.Reconnect();
    Unplug(old);
    Plug("905", "Photo-1");
    // The old camera goes first, so the device sees the link go down and up
    // and sets the new camera up on its connect change.
    driver.Reconnect();
    EXPECT_EQ(Status(driver), ModuleStatusType::Disconnected);
    EXPECT_TRUE(Registered().empty());
    // On the second poll no serial is held and 905 is the only match, so it is registered. The old
    // device's log shows it was closed once and never reopened.
    driver.Reconnect();
    EXPECT_EQ(Status(driver), ModuleStatusType::Connected);
    EXPECT_EQ(driver.GetCameraInfo()->serialNumber, "905");
    EXPECT_EQ(Registered(), (Strings{"905@0"}));
    EXPECT_EQ(pylon_emu::Log(old), (Strings{"Open", "Close"}));
}

// Unplugged and plugged back between two polls, a camera comes back as a new
// device with the same serial number; the cameras the drivers hold have lost
// theirs ("Device has been removed." on every snap) until they let go.
TEST_F(CameraDriversTest, DriversRebindCamerasPluggedBackBetweenPolls) {
    UniversalCamDriver photo(kPhoto);
    UniversalCamsDriver profiles(kProfile, 2);
    const int oldPhoto = Plug("900", "Photo-1");
    Plug("300", "Profile-1");
    const int oldProfile = Plug("301", "Profile-1");
    photo.Reconnect();
    profiles.Reconnect();

    Unplug(oldPhoto);
    Unplug(oldProfile);
    // The photo comes back as "0900" but registers as "900" below, so the driver's serial
    // comparison still matches. Only AnyPluggedBack makes this poll release the photo camera and
    // the set.
    const int newPhoto = Plug("0900", "Photo-1");
    const int newProfile = Plug("301", "Profile-1");
    photo.Reconnect();
    // For the set, attached equals serials (300, 301), so the plug-back check alone sends
    // Reconnect to ReleaseAll. That drops 300 as well, although its device never changed.
    profiles.Reconnect();
    EXPECT_EQ(Status(photo), ModuleStatusType::Disconnected);
    EXPECT_EQ(Status(profiles), ModuleStatusType::Disconnected);
    EXPECT_EQ(profiles.CamCount(), 0);
    EXPECT_TRUE(Registered().empty());
    EXPECT_EQ(pylon_emu::Log(oldPhoto), (Strings{"Open", "Close"}));

    photo.Reconnect();
    profiles.Reconnect();
    EXPECT_EQ(Status(photo), ModuleStatusType::Connected);
    ASSERT_EQ(profiles.CamCount(), 2);
    EXPECT_EQ(Registered(), (Strings{"300@1", "301@1", "900@0"}));
    pylon_emu::QueueGrab(newPhoto, GrabOutcome::Image(EPixelType::Mono8, 1, 1, {1}, 5));
    pylon_emu::QueueGrab(newProfile, GrabOutcome::Image(EPixelType::Mono8, 1, 1, {1}, 6));
    // Each frame number comes from the grab queued on a new device id, so the rebound drivers
    // reach the replacement devices, not the lost ones.
    EXPECT_EQ(photo.SnapImage(false).second, 5);
    EXPECT_EQ(profiles.SnapImage(1).second, 6);

    photo.Reconnect();  // settled: nothing changes
    profiles.Reconnect();
    EXPECT_EQ(Status(photo), ModuleStatusType::Connected);
    EXPECT_EQ(profiles.CamCount(), 2);
    // Once rebound, the plug-back is not reported again, and the settled poll leaves both new
    // devices open.
    EXPECT_TRUE(pylon_emu::IsOpen(newPhoto));
    EXPECT_TRUE(pylon_emu::IsOpen(newProfile));
}

TEST_F(CameraDriversTest, SingleDriverKeepsItsOwnCopyOfTheSettings) {
    auto settings = std::make_unique<CamSettings>(kPhoto);
    UniversalCamDriver driver(*settings);
    *settings = CamSettings{{"Other"}, 7};
    // The caller's settings are overwritten and destroyed before the first Reconnect. The driver
    // still searches the photo models and registers in group 0, so it holds its own copy.
    settings.reset();
    Plug("900", "Photo-1");
    driver.Reconnect();
    EXPECT_EQ(Registered(), (Strings{"900@0"}));
}

TEST_F(CameraDriversTest, UnboundSingleDriverRefusesCameraOperations) {
    UniversalCamDriver driver(kPhoto);
    const int id = Plug("900", "Photo-1");
    manager.RegisterCamera("900", 5);  // a camera the manager knows, but not through this driver
    // Each call reads serial.value() before reaching the manager. All eight therefore throw
    // bad_optional_access, even though the manager holds a camera with serial 900. The streamed
    // index names the failing call.
    const std::vector<std::function<void()>> calls = {
        [&] { driver.SnapImage(true); },
        [&] { driver.SetWB("Off"); },
        [&] { driver.SetExposureTime(1); },
        [&] { driver.SetGain(1); },
        [&] { driver.StartGrabbing(MyTriggerType::FreeRun); },
        [&] { driver.SetRGB8Format(); },
        [&] { driver.SetGammaCorrection(1); },
        [&] { driver.SetThroughputLimitMode(true); },
    };
    for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_THROW(calls[i](), std::bad_optional_access) << i;
    // GetCameraInfo checks the optional itself and returns nullopt. The device log holding only
    // the Open from the manual registration shows that no call got through.
    EXPECT_EQ(driver.GetCameraInfo(), std::nullopt);
    EXPECT_EQ(pylon_emu::Log(id), (Strings{"Open"}));
    manager.RemoveCamera("900");
}

TEST_F(CameraDriversTest, SingleDriverForwardsToItsCamera) {
    UniversalCamDriver driver(kPhoto);
    const int id = Plug("900", "Photo-1");
    driver.Reconnect();
    // The single driver takes whole numbers for exposure and gain and converts them to float, so
    // 500 and 3 arrive as 500.0 and 3.0.
    driver.SetExposureTime(500);
    driver.SetGain(3);
    driver.SetGammaCorrection(0.5f);
    driver.SetWB("Once");
    driver.SetRGB8Format();
    driver.SetThroughputLimitMode(false);
    EXPECT_EQ(pylon_emu::FloatFeature(id, "ExposureTime"), 500.0);
    EXPECT_EQ(pylon_emu::FloatFeature(id, "Gain"), 3.0);
    EXPECT_EQ(pylon_emu::FloatFeature(id, "Gamma"), static_cast<double>(0.7f));
    EXPECT_EQ(pylon_emu::Feature(id, "BalanceWhiteAuto"), "Once");
    EXPECT_EQ(pylon_emu::Feature(id, "PixelFormat"), "RGB8");
    EXPECT_EQ(pylon_emu::Feature(id, "DeviceLinkThroughputLimitMode"), "Off");

    // Under software frame start, SnapImage(true) is what lets the queued grab arrive; the multi
    // driver, which passes false, gets nothing. The snap returns frame 77, and the 2x1 RGB8 image
    // is 2 columns wide.
    driver.StartGrabbing(MyTriggerType::SoftwareFrameStart);
    pylon_emu::QueueGrab(id, GrabOutcome::Image(EPixelType::RGB8, 2, 1, {1, 2, 3, 4, 5, 6}, 77));
    const auto [image, frame] = driver.SnapImage(true);
    EXPECT_EQ(frame, 77);
    EXPECT_EQ(image->cols, 2);
    EXPECT_EQ(driver.GetCameraInfo()->size, cv::Size(640, 480));
}

TEST_F(CameraDriversTest, DeInitLetsGoEvenWhenTheReleaseFails) {
    UniversalCamDriver single(kPhoto);
    UniversalCamsDriver multi(kProfile, 2);
    const int photo = Plug("900", "Photo-1");
    const int profileA = Plug("300", "Profile-1");
    const int profileB = Plug("301", "Profile-1");
    single.Reconnect();
    multi.Reconnect();
    // Close now fails for the photo camera and the first profile camera, so RemoveCamera throws
    // for both.
    pylon_emu::ThrowOn(photo, "Close", "Device is stuck");
    pylon_emu::ThrowOn(profileA, "Close", "Device is stuck");
    // Both DeInit paths swallow the failure and still clear what they hold, so both statuses read
    // Disconnected and the set count is 0.
    EXPECT_NO_THROW(single.DeInit());
    EXPECT_NO_THROW(multi.DeInit());
    EXPECT_EQ(Status(single), ModuleStatusType::Disconnected);
    EXPECT_EQ(Status(multi), ModuleStatusType::Disconnected);
    EXPECT_EQ(multi.CamCount(), 0);
    EXPECT_FALSE(pylon_emu::IsOpen(profileB));  // released although the one before it failed
}

// ---- several cameras --------------------------------------------------------------------------

TEST_F(CameraDriversTest, MultiDriverBindsTheWholeSetInSerialOrder) {
    UniversalCamsDriver driver(kProfile, 2);
    // One camera for a set of two: the count differs and nothing is held, so ReleaseAll runs on an
    // empty list.
    Plug("0311", "Profile-1");
    driver.Reconnect();
    EXPECT_EQ(Status(driver), ModuleStatusType::Disconnected);
    EXPECT_EQ(driver.CamCount(), 0);

    Plug("302", "Profile-1");
    driver.Reconnect();
    EXPECT_EQ(Status(driver), ModuleStatusType::Connected);
    ASSERT_EQ(driver.CamCount(), 2);
    // Index 0 is 302 although 0311 was plugged first, so serials follow the order FindCameras
    // reports, which is by serial with the leading zero gone.
    EXPECT_EQ(driver.GetCameraInfo(0).serialNumber, "302");
    EXPECT_EQ(driver.GetCameraInfo(1).serialNumber, "311");
    EXPECT_EQ(Registered(), (Strings{"302@1", "311@1"}));

    const int third = Plug("303", "Profile-1");
    // Three matches for a set of two release the whole set. Unplugging the third restores the
    // exact count, and the next poll binds both again.
    driver.Reconnect();
    EXPECT_EQ(driver.CamCount(), 0);
    EXPECT_TRUE(Registered().empty());

    Unplug(third);
    driver.Reconnect();
    EXPECT_EQ(driver.CamCount(), 2);
}

TEST_F(CameraDriversTest, MultiDriverRollsBackAPartialRegistration) {
    UniversalCamsDriver driver(kProfile, 2);
    const int first = Plug("300", "Profile-1");
    pylon_emu::DeviceSpec busy{"301", "Profile-1"};
    // A device already opened elsewhere makes RegisterCamera fail for 301 after 300 was
    // registered. The catch in Reconnect releases 300, closing it again, and rethrows the same
    // error.
    busy.accessibility = Pylon::EDeviceAccessibility::Opened;
    pylon_emu::AddDevice(busy);
    manager.UpdateDeviceList();

    EXPECT_THROW(
        try { driver.Reconnect(); } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Camera opened only for read-only (Accessibility Opened)");
            throw;
        },
        std::runtime_error);
    EXPECT_EQ(driver.CamCount(), 0);
    EXPECT_EQ(Status(driver), ModuleStatusType::Disconnected);
    EXPECT_TRUE(Registered().empty());
    EXPECT_FALSE(pylon_emu::IsOpen(first));
}

TEST_F(CameraDriversTest, MultiDriverDropsEachSerialOnceReleased) {
    UniversalCamsDriver driver(kProfile, 2);
    const int first = Plug("300", "Profile-1");
    const int second = Plug("301", "Profile-1");
    driver.Reconnect();
    // Close fails for 301, and a third camera makes the count wrong. ReleaseAll removes 300, fails
    // on 301 and rethrows that failure out of Reconnect, whereas DeInit swallows it. 301 stays
    // open because its Close threw.
    pylon_emu::ThrowOn(second, "Close", "Device is stuck");
    Plug("302", "Profile-1");
    EXPECT_THROW(driver.Reconnect(), GenICam::GenericException);
    EXPECT_FALSE(pylon_emu::IsOpen(first));
    EXPECT_TRUE(pylon_emu::IsOpen(second));
    // The manager forgot the stuck camera too, so the driver keeps no serial it
    // could never release again, and a later reconnect starts from scratch.
    EXPECT_EQ(driver.CamCount(), 0);
    EXPECT_TRUE(Registered().empty());
}

TEST_F(CameraDriversTest, MultiDriverRebindsASetWithACameraSwappedForAnother) {
    UniversalCamsDriver driver(kProfile, 2);
    const int first = Plug("300", "Profile-1");
    const int second = Plug("301", "Profile-1");
    driver.Reconnect();
    Unplug(second);
    // The set now reports 300 and 305: same size, different serials, so the poll releases both. On
    // the rebind, 305 sorts after 300 and lands at index 1.
    Plug("305", "Profile-1");
    driver.Reconnect();
    EXPECT_EQ(driver.CamCount(), 0);
    EXPECT_FALSE(pylon_emu::IsOpen(first));
    driver.Reconnect();
    ASSERT_EQ(driver.CamCount(), 2);
    EXPECT_EQ(driver.GetCameraInfo(1).serialNumber, "305");
}

// A release that fails midway still gives up the rest of the set, so a camera
// plugged back before the next poll finds the driver unbound, not holding one
// camera while it reports connected.
TEST_F(CameraDriversTest, MultiDriverReleasesTheWholeSetWhenOneReleaseFails) {
    UniversalCamsDriver driver(kProfile, 2);
    const int first = Plug("300", "Profile-1");
    const int second = Plug("301", "Profile-1");
    driver.Reconnect();
    // The failing camera is also the unplugged one, so the count drops to one and ReleaseAll meets
    // the failure first. 301 is still closed after it, and the error carries the device's own
    // message.
    pylon_emu::ThrowOn(first, "Close", "Device is stuck");
    Unplug(first);
    EXPECT_THROW(
        try { driver.Reconnect(); } catch (const GenICam::GenericException& e) {
            EXPECT_STREQ(e.what(), "Device is stuck");
            throw;
        },
        GenICam::GenericException);
    EXPECT_EQ(driver.CamCount(), 0);
    EXPECT_EQ(Status(driver), ModuleStatusType::Disconnected);
    EXPECT_FALSE(pylon_emu::IsOpen(second));
    EXPECT_TRUE(Registered().empty());

    // Plugged back, 300 sits on a new device id. The fresh binding puts it at index 0, and the
    // frame numbers show that each index reaches its own device.
    const int pluggedBack = Plug("300", "Profile-1");
    driver.Reconnect();
    ASSERT_EQ(driver.CamCount(), 2);
    pylon_emu::QueueGrab(pluggedBack, GrabOutcome::Image(EPixelType::Mono8, 1, 1, {1}, 3));
    pylon_emu::QueueGrab(second, GrabOutcome::Image(EPixelType::Mono8, 1, 1, {1}, 4));
    EXPECT_EQ(driver.SnapImage(0).second, 3);
    EXPECT_EQ(driver.SnapImage(1).second, 4);
}

TEST_F(CameraDriversTest, MultiDriverRefusesIndicesOutsideItsList) {
    UniversalCamsDriver driver(kProfile, 2);
    // Unbound, the list is empty, so even index 0 is outside it. After binding, -1 and 2 sit just
    // outside 0 and 1, and every indexed call goes through SerialAt first.
    EXPECT_THROW(driver.SnapImage(0), std::out_of_range);
    Plug("300", "Profile-1");
    Plug("301", "Profile-1");
    driver.Reconnect();
    for (int index : {-1, 2}) {
        SCOPED_TRACE(index);
        EXPECT_THROW(driver.SnapImage(index), std::out_of_range);
        EXPECT_THROW(driver.GetCameraInfo(index), std::out_of_range);
        EXPECT_THROW(driver.SetExposureTime(index, 1), std::out_of_range);
        EXPECT_THROW(driver.SetGain(index, 1), std::out_of_range);
        EXPECT_THROW(driver.SetBalanceWhiteAuto(index, "Off"), std::out_of_range);
        EXPECT_THROW(driver.StartGrabbing(index, MyTriggerType::FreeRun), std::out_of_range);
        EXPECT_THROW(driver.SetThroughput(index, 1), std::out_of_range);
        EXPECT_THROW(driver.SetThroughputLimitMode(index, true), std::out_of_range);
    }
}

TEST_F(CameraDriversTest, MultiDriverForwardsByIndexAndNeverTriggersBySoftware) {
    UniversalCamsDriver driver(kProfile, 2);
    const int a = Plug("300", "Profile-1");
    const int b = Plug("301", "Profile-1");
    driver.Reconnect();
    // Everything goes to index 1 only; camera a's log of just Open shows nothing reached it. 750.5
    // and 2.5 are exact in float, so the read-backs compare equal.
    driver.SetExposureTime(1, 750.5f);
    driver.SetGain(1, 2.5f);
    driver.SetBalanceWhiteAuto(1, "Continuous");
    driver.SetThroughput(1, 24000000);
    EXPECT_EQ(pylon_emu::FloatFeature(b, "ExposureTime"), 750.5);
    EXPECT_EQ(pylon_emu::FloatFeature(b, "Gain"), 2.5);
    EXPECT_EQ(pylon_emu::Feature(b, "BalanceWhiteAuto"), "Continuous");
    EXPECT_EQ(driver.GetCameraInfo(1).throughputLimit, 24000000);
    driver.SetThroughputLimitMode(1, false);
    EXPECT_EQ(pylon_emu::Feature(b, "DeviceLinkThroughputLimitMode"), "Off");
    EXPECT_EQ(pylon_emu::Log(a), (Strings{"Open"}));

    // The multi driver's SnapImage always passes false for the software trigger. Under software
    // frame start the queued image is therefore never delivered, the manager gives up with "Too
    // many grab attempts", and no TriggerSoftware reaches the device.
    driver.StartGrabbing(1, MyTriggerType::SoftwareFrameStart);
    pylon_emu::QueueGrab(b, GrabOutcome::Image(EPixelType::Mono8, 1, 1, {1}, 5));
    try {
        driver.SnapImage(1);
        ADD_FAILURE() << "a software-triggered camera delivered without a trigger";
    } catch (const modcontrol::ModuleException& error) {
        EXPECT_EQ(error.message, "Too many grab attempts");
    }
    const Strings log = pylon_emu::Log(b);
    EXPECT_EQ(std::count(log.begin(), log.end(), "TriggerSoftware"), 0);
}

// ---- exclusivity groups --------------------------------------------------------------------------

TEST_F(CameraDriversTest, GroupsKeepPhotoAndProfileCamerasFromGrabbingTogether) {
    UniversalCamDriver photo(kPhoto);
    UniversalCamsDriver profiles(kProfile, 2);
    const int photoId = Plug("900", "Photo-1");
    const int profileA = Plug("300", "Profile-1");
    const int profileB = Plug("301", "Profile-1");
    photo.Reconnect();
    profiles.Reconnect();

    // Photo is in group 0 and the profiles are in group 1. Starting a profile camera stops the
    // photo camera, the two profile cameras grab together, and snapping the photo camera restarts
    // it and stops both profile cameras.
    photo.StartGrabbing(MyTriggerType::FreeRun);
    EXPECT_TRUE(pylon_emu::IsGrabbing(photoId));
    profiles.StartGrabbing(0, MyTriggerType::HardwareFrameStart);
    EXPECT_FALSE(pylon_emu::IsGrabbing(photoId));
    profiles.StartGrabbing(1, MyTriggerType::HardwareFrameStart);
    EXPECT_TRUE(pylon_emu::IsGrabbing(profileA));
    EXPECT_TRUE(pylon_emu::IsGrabbing(profileB));

    pylon_emu::QueueGrab(photoId, GrabOutcome::Image(EPixelType::Mono8, 1, 1, {1}, 1));
    photo.SnapImage(false);
    EXPECT_TRUE(pylon_emu::IsGrabbing(photoId));
    EXPECT_FALSE(pylon_emu::IsGrabbing(profileA));
    EXPECT_FALSE(pylon_emu::IsGrabbing(profileB));

    // The hub's shutdown: devices first, then the manager.
    EXPECT_THROW(manager.DeInit(), std::runtime_error);
    // Once both drivers have released their cameras, the manager shuts down without error; before
    // that, its DeInit threw while they were still registered.
    photo.DeInit();
    profiles.DeInit();
    EXPECT_NO_THROW(manager.DeInit());
}

}  // namespace
