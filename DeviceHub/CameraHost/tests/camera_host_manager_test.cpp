// The camera registry: life cycle, refusals, exclusivity groups, grab start rules and gamma mapping.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "camera_host/camera_host_manager.h"
#include "testsupport/fake_camera_host.h"

using camera_host::CameraHostManager;
using camera_host::MyTriggerType;
using testsupport::FakeCameraHost;
using Strings = std::vector<std::string>;

namespace {

// Fixture around the one shared manager. The installer's prepare hook shapes each host the manager
// creates, and the shared log collects the calls those hosts receive, in forms such as
// "host.SetGain 3".
class CameraHostManagerTest : public ::testing::Test {
protected:
    // Instance() hands the same object to every test, so the loop tests call Reset before each
    // InitWith to begin with no hosts and no registrations.
    CameraHostManager& manager = CameraHostManager::Instance();
    std::shared_ptr<testsupport::CallLog> log = std::make_shared<testsupport::CallLog>();
    testsupport::FakeHostInstaller installer{log};

    // Starts the manager over a host with these cameras attached.
    FakeCameraHost& InitWith(const Strings& serials) {
        // The serials are captured by value because the hook is kept in the installer and runs
        // inside Init, possibly on a later Init too, after this call has returned.
        installer.prepare = [serials](FakeCameraHost& host) {
            for (const auto& s : serials) host.Attach(s);
        };
        manager.Init();
        // Clearing drops whatever Init logged, so each test sees only the calls it provokes
        // itself.
        log->Clear();
        // The host the installer just made, handed back so tests can script failures and camera
        // state on it.
        return *installer.host;
    }
    // The text of the runtime_error `call` throws; empty when it throws none.
    static std::string Refusal(const std::function<void()>& call) {
        // Only runtime_error is caught; any other exception leaves this helper and fails the test.
        try {
            call();
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        // An empty string stands for no refusal, which is why tests compare against "" or use
        // EXPECT_NE with it.
        return {};
    }
};

}  // namespace

// The first created host fails its Init; the manager keeps it but stays uninitialised, the next
// Init replaces it, and a further Init creates nothing.
TEST_F(CameraHostManagerTest, InitStartsTheHostOnceAndRetriesAfterAFailure) {
    int attempts = 0;
    installer.prepare = [&](FakeCameraHost& host) {
        // attempts counts prepare runs, one per created host, so only the first host gets the
        // failing hook.
        if (++attempts == 1) host.failures["Init"] = [] { throw std::runtime_error("no transport"); };
    };
    EXPECT_EQ(Refusal([&] { manager.Init(); }), "no transport");
    EXPECT_FALSE(manager.initialised);
    EXPECT_EQ(manager.hosts.size(), 1u);  // the failed host stays until the next Init replaces it

    manager.Init();
    manager.Init();
    EXPECT_TRUE(manager.initialised);
    // Two hosts in all: the failed one and its replacement; the third Init call made none.
    EXPECT_EQ(installer.created, 2);
    EXPECT_EQ(manager.hosts.size(), 1u);
    EXPECT_EQ(log->With("host.Init").size(), 2u);  // one failed, one that counted
}

// The refusal counts the registered cameras in its text, 2 here, and comes before the host is
// asked to shut down.
TEST_F(CameraHostManagerTest, DeInitIsRefusedWhileCamerasAreRegistered) {
    InitWith({"1", "2"});
    manager.RegisterCamera("1", 0);
    manager.RegisterCamera("2", 1);
    EXPECT_EQ(Refusal([&] { manager.DeInit(); }),
              "CameraHostManager::DeInit: 2 camera(s) still registered - device DeInit must release them first.");
    EXPECT_TRUE(log->With("host.DeInit").empty());
    EXPECT_TRUE(manager.initialised);

    manager.RemoveCamera("1");
    manager.RemoveCamera("2");
    manager.DeInit();
    EXPECT_EQ(log->With("host.DeInit").size(), 1u);
    EXPECT_TRUE(manager.hosts.empty());
    EXPECT_FALSE(manager.initialised);
}

// A throwing host DeInit propagates unchanged and leaves both the host list and the initialised
// flag as they were.
TEST_F(CameraHostManagerTest, HostDeInitFailureLeavesTheHostsInPlace) {
    FakeCameraHost& host = InitWith({});
    host.failures["DeInit"] = [] { throw std::runtime_error("busy"); };
    EXPECT_EQ(Refusal([&] { manager.DeInit(); }), "busy");
    EXPECT_EQ(manager.hosts.size(), 1u);
    EXPECT_TRUE(manager.initialised);
}

// Camera 777 is attached to the host but never registered, so every call fails on the manager's
// registry check with one shared text.
TEST_F(CameraHostManagerTest, OperationsOnAnUnregisteredSerialAreRefusedBeforeAnyCameraIsTouched) {
    InitWith({"777"});
    const std::function<void()> ops[] = {
        [&] { manager.RemoveCamera("777"); },
        [&] { manager.StartGrabbing("777", MyTriggerType::FreeRun); },
        [&] { manager.StopGrabbing("777"); },
        [&] { manager.SnapImage("777", true); },
        [&] { manager.SetGain("777", 1); },
        [&] { manager.SetExposureTime("777", 1); },
        [&] { manager.SetBalanceWhiteAuto("777", "Once"); },
        [&] { manager.SetThroughPut("777", 1); },
        [&] { manager.SetThroughputLimitMode("777", true); },
        [&] { manager.SetRGB8Format("777"); },
        [&] { manager.SetGammaCorrection("777", 0.5f); },
        [&] { manager.GetCameraInfo("777"); },
    };
    for (const auto& op : ops) {
        EXPECT_EQ(Refusal(op), "CameraHostManager: no registered camera '777' for the requested operation.");
    }
    // An empty log shows each refusal came before any host call; GetGroup is the one query that
    // answers -1 instead of throwing.
    EXPECT_TRUE(log->calls.empty());
    EXPECT_EQ(manager.GetGroup("777"), -1);
}

// Registration asks the hosts whether they know the serial, and a camera is known only once an
// enumeration has found it.
TEST_F(CameraHostManagerTest, RegisterNeedsAHostThatEnumeratedTheCamera) {
    FakeCameraHost& host = InitWith({});
    EXPECT_EQ(Refusal([&] { manager.RegisterCamera("21", 1); }),
              "CameraHostManager: no host knows camera '21'. Call FindCameras first or check connection.");
    // Writing into attached directly plays a camera plugged in after Init's enumeration; it stays
    // unknown until UpdateDeviceList.
    host.attached["21"].model = "m";  // plugged in, not yet enumerated
    EXPECT_NE(Refusal([&] { manager.RegisterCamera("21", 1); }), "");
    manager.UpdateDeviceList();
    manager.RegisterCamera("21", 1);
    EXPECT_EQ(manager.GetGroup("21"), 1);
    manager.RegisterCamera("21", 3);  // an existing entry is overwritten
    EXPECT_EQ(manager.GetGroup("21"), 3);
}

// The host's refusal passes through and the manager enters nothing for the serial.
TEST_F(CameraHostManagerTest, RegisterFailureOfTheHostEntersNothing) {
    FakeCameraHost& host = InitWith({"5"});
    host.failures["RegisterCamera"] = [] { throw std::runtime_error("in use"); };
    EXPECT_EQ(Refusal([&] { manager.RegisterCamera("5", 0); }), "in use");
    EXPECT_TRUE(manager.registeredCameras.empty());
}

// The registry entry is dropped even though the host's error is rethrown, so a failing close
// cannot block a later DeInit.
TEST_F(CameraHostManagerTest, RemoveWhoseHostFailsStillDropsTheEntryThenReports) {
    FakeCameraHost& host = InitWith({"5"});
    manager.RegisterCamera("5", 0);
    host.failures["RemoveCamera"] = [] { throw std::runtime_error("close failed"); };
    EXPECT_EQ(Refusal([&] { manager.RemoveCamera("5"); }), "close failed");
    EXPECT_TRUE(manager.registeredCameras.empty());
    host.failures.clear();
    manager.DeInit();  // not blocked by a stale entry
    EXPECT_FALSE(manager.initialised);
}

// Starting or snapping a camera stops every grabbing camera of a different group; cameras of the
// same group, and those registered with -1, are neither stopped nor stop others.
TEST_F(CameraHostManagerTest, GrabbingOrSnappingStopsTheCamerasOfOtherGroupsOnly) {
    // photo: group 0; profA, profB: group 1; extra: group 2; free: no group.
    struct Case {
        const char* serial;
        bool snap;  // else StartGrabbing with the trigger it already grabs with
        std::set<std::string> stopped;
    };
    const Case cases[] = {
        {"photo", true, {"profA", "profB", "extra"}},
        {"profA", true, {"photo", "extra"}},
        {"profB", false, {"photo", "extra"}},
        {"extra", false, {"photo", "profA", "profB"}},
        {"free", true, {}},
        {"free", false, {}},
    };
    for (const auto& c : cases) {
        // Reset gives each case a new host and an empty registry.
        manager.Reset();
        FakeCameraHost& host = InitWith({"photo", "profA", "profB", "extra", "free"});
        const std::pair<const char*, int> groups[] = {
            {"photo", 0}, {"profA", 1}, {"profB", 1}, {"extra", 2}, {"free", -1}};
        for (const auto& [serial, group] : groups) {
            manager.RegisterCamera(serial, group);
            // Every camera starts out grabbing, so the stopped set shows exactly which cameras the
            // call chose.
            host.cameras[serial].grabbing = true;
        }
        log->Clear();
        if (c.snap) {
            manager.SnapImage(c.serial, false);
        } else {
            manager.StartGrabbing(c.serial, MyTriggerType::FreeRun);
        }
        std::set<std::string> stopped;
        // substr(18) strips the 18-character "host.StopGrabbing " prefix, leaving the serial.
        for (const auto& call : log->With("host.StopGrabbing ")) stopped.insert(call.substr(18));
        EXPECT_EQ(stopped, c.stopped) << c.serial << (c.snap ? " snap" : " grab");
        // Whichever path ran, the chosen camera itself ends up grabbing.
        EXPECT_TRUE(host.cameras.at(c.serial).grabbing);
    }
}

// The manager reads IsGrabbing and GetTriggerMode first. A camera already grabbing in the wanted
// mode is left alone; one grabbing in another mode is stopped, set and restarted; one not grabbing
// is set and started even when its mode already matches.
TEST_F(CameraHostManagerTest, StartGrabbingRestartsOnlyForAnotherTriggerMode) {
    struct Case {
        bool grabbing;
        MyTriggerType current, wanted;
        Strings calls;
    };
    const auto Free = MyTriggerType::FreeRun;
    const auto Soft = MyTriggerType::SoftwareFrameStart;
    const Case cases[] = {
        {true, Free, Free, {"IsGrabbing", "GetTriggerMode"}},
        {true, Free, Soft, {"IsGrabbing", "GetTriggerMode", "StopGrabbing", "SetTriggerMode", "StartGrabbing"}},
        {false, Soft, Soft, {"IsGrabbing", "GetTriggerMode", "SetTriggerMode", "StartGrabbing"}},
        {false, Free, Soft, {"IsGrabbing", "GetTriggerMode", "SetTriggerMode", "StartGrabbing"}},
    };
    for (const auto& c : cases) {
        manager.Reset();
        FakeCameraHost& host = InitWith({"9"});
        manager.RegisterCamera("9", 1);
        host.cameras["9"].grabbing = c.grabbing;
        host.cameras["9"].trigger = c.current;
        log->Clear();
        manager.StartGrabbing("9", c.wanted);
        Strings calls;
        // Strips "host." and the trailing " 9": "host.IsGrabbing 9" has 17 characters, so
        // substr(5, 10) gives "IsGrabbing".
        for (const auto& call : log->calls) calls.push_back(call.substr(5, call.size() - 7));
        EXPECT_EQ(calls, c.calls);
        EXPECT_TRUE(host.cameras["9"].grabbing);
        EXPECT_EQ(host.cameras["9"].trigger, c.wanted);
    }
}

// The manager sends 1 - 0.6 x with x held to [0, 1]: 0.5 gives 0.7, 0.25 gives 0.85, 2 is held to
// 1 and gives 0.4, -1 is held to 0 and gives 1.0.
TEST_F(CameraHostManagerTest, GammaIsMappedAndLimitedBeforeItReachesTheCamera) {
    struct Case {
        float x, sent;
    };
    const Case cases[] = {{0, 1.0f}, {0.5f, 0.7f}, {1, 0.4f}, {2, 0.4f}, {-1, 1.0f}, {0.25f, 0.85f}};
    FakeCameraHost& host = InitWith({"3"});
    manager.RegisterCamera("3", 0);
    for (const auto& c : cases) {
        manager.SetGammaCorrection("3", c.x);
        EXPECT_FLOAT_EQ(host.cameras["3"].gamma, c.sent) << "x = " << c.x;
    }
}

// Each call reaches the host once, tagged with the serial and in call order; a software-triggered
// snap is logged as "(sw)" and the fake answers frame 42.
TEST_F(CameraHostManagerTest, OperationsReachTheHostThatRegisteredTheCamera) {
    InitWith({"3"});
    manager.RegisterCamera("3", 0);
    log->Clear();
    manager.SetGain("3", 2);
    manager.SetExposureTime("3", 100);
    manager.SetBalanceWhiteAuto("3", "Once");
    manager.SetThroughPut("3", 24000000);
    manager.SetThroughputLimitMode("3", false);
    manager.SetRGB8Format("3");
    manager.StopGrabbing("3");
    const auto snap = manager.SnapImage("3", true);
    EXPECT_EQ(snap.second, 42);
    EXPECT_EQ(manager.GetCameraInfo("3").serialNumber, "3");
    EXPECT_EQ(log->calls, (Strings{"host.SetGain 3", "host.SetExposureTime 3", "host.SetBalanceWhiteAuto 3",
                                   "host.SetThroughPut 3", "host.SetThroughputLimitMode 3", "host.SetRGB8Format 3",
                                   "host.StopGrabbing 3", "host.SnapImage(sw) 3", "host.GetCameraInfo 3"}));
}
