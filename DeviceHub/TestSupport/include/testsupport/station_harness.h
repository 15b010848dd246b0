// The whole station in one test process: the real system and hub engine over a pseudo-terminal box,
// emulated cameras, a temporary data folder and a loopback client.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "frontend_fakes/loopback_client.h"
#include "msgpack11/msgpack11.h"
#include "pylon_standin/emulation.h"
#include "testsupport/event_recorder.h"
#include "testsupport/fake_controller.h"

class QORSTD_system;
namespace hubsystem {
template <class S>
class HubEngine;
}

namespace testsupport {

using namespace std::chrono_literals;

// What the station is made of. Everything is attached before the hub starts.
struct StationConfig {
    // The controller box on a pseudo-terminal; none: no box is plugged in.
    std::optional<FakeProtocol> box;
    // What the box says at power-up; empty: its version's full greeting.
    std::string boxGreeting;
    // Emulated cameras on the bus, added in this order.
    std::vector<pylon_emu::DeviceSpec> cameras;
    // Fills the data folder (its "PhotoCam" and "ProfileCams" folders) before the system is built.
    std::function<void(const std::string& dataDir)> prepareData;
    // The controller's time source (laser auto-off); empty: the steady clock.
    std::function<std::chrono::steady_clock::time_point()> controllerNow;
    // The engine's own 2000 ms intervals and 100 ms idle pause instead of short ones. Short ones make
    // devices connect and new clients get served within a few tens of milliseconds.
    bool stationTimings = false;
};

// The emulated cameras of a full station: the colour photo camera and the two profile cameras.
pylon_emu::DeviceSpec PhotoCameraSpec();
pylon_emu::DeviceSpec ProfileCameraSpec(int index);

// The value under `key` of a map; nil when the map has no such key or is no map.
const msgpack11::MsgPack& At(const msgpack11::MsgPack& map, const std::string& key);

// One raw image record as it came over the link.
struct RawImage {
    std::uint32_t columns = 0;
    std::uint32_t rows = 0;
    std::uint8_t channels = 0;
    std::uint8_t bytesPerValue = 0;
    std::string pixels;

    // The record as a matrix of `depth` (the receiver knows what each image holds); a view of `pixels`.
    cv::Mat View(int depth) const;
};

// A reply and the image records that followed it.
struct Reply {
    msgpack11::MsgPack message;
    std::vector<RawImage> images;

    const msgpack11::MsgPack& operator[](const std::string& key) const { return At(message, key); }
    const std::string& Result() const { return (*this)["result"].string_value(); }
    const msgpack11::MsgPack& Data() const { return (*this)["data"]; }
    // The keys of the reply map, in wire order.
    std::vector<std::string> Keys() const;
};

// Builds a request map from its "msg" and further keys.
msgpack11::MsgPack Request(const std::string& msg, msgpack11::MsgPack::object keys = {});

// Starts the system (temporary data folder, port 0, the box's folder as the serial search folder), a
// screenless console and the hub engine on its own thread. The destructor asks for shutdown if nothing
// else did, joins the hub thread and clears the camera host and the camera registry. Test thread only,
// except where a method says otherwise. One station per process at a time (the camera host is one).
class StationHarness {
public:
    explicit StationHarness(StationConfig config = {});
    ~StationHarness();
    StationHarness(const StationHarness&) = delete;
    StationHarness& operator=(const StationHarness&) = delete;

    std::uint16_t Port() const { return port_; }
    const std::string& DataDir() const { return data_.path(); }
    FakeController& Box() { return *box_; }
    EventRecorder& Events() { return events_; }
    // Ids of the emulated cameras, in the order of the configuration.
    const std::vector<int>& CameraIds() const { return cameraIds_; }

    // Runs `work` on the hub thread as a console task and waits until it ran; its error is thrown here.
    // The camera registry is touched only this way once the hub runs. The hub logs the task's report
    // (empty) under the name "Harness", as it does for every task.
    void OnHub(std::function<void(QORSTD_system&)> work, std::chrono::milliseconds timeout = 20s);

    // The console's simulation switches, handed to the hub through the console's task slot; waits until
    // the hub ran the switch. An error of the switch is logged by the hub and returned here.
    std::optional<std::string> SetPhotoSimulation(bool on, int index);
    std::optional<std::string> SetProfileSimulation(bool on, int index);
    std::optional<std::string> SetControllerSimulation(bool on);

    // Waits until the hub's status poll finds the device connected (status type 0).
    bool WaitConnected(const std::string& device, std::chrono::milliseconds timeout = 20s);
    // Waits until an event matches.
    bool WaitForEvent(const std::function<bool(const EventFields&)>& match, std::chrono::milliseconds timeout = 20s);
    // Waits until the hub thread has returned (after a termination request).
    bool WaitForShutdown(std::chrono::milliseconds timeout = 20s);
    bool HubRunning() const { return !hubDone_.load(); }

    // The client; connected on first use.
    frontend_fakes::LoopbackClient& Client();
    // Sends a request and reads its reply and the image records it announces. Throws on a timeout, a
    // closed link or a reply that is no map.
    Reply Call(const msgpack11::MsgPack& request, std::chrono::milliseconds timeout = 20s);
    // Sends `refused`, then `probe`; the first reply that comes back must be the probe's, so `refused`
    // got none (requests are handled in order). Returns the probe's reply.
    Reply CallAfterRefused(const msgpack11::MsgPack& refused, const msgpack11::MsgPack& probe,
                           std::chrono::milliseconds timeout = 20s);
    // Reads one reply and its images without sending anything.
    Reply ReadReply(std::chrono::milliseconds timeout = 20s);

private:
    std::optional<std::string> RunSwitch(const std::string& name, std::function<void(QORSTD_system&)> work);

    class Console;

    StationConfig config_;
    TempDir data_;
    TempDir ports_;
    std::shared_ptr<PtyLineControl> line_;
    std::unique_ptr<FakeController> box_;
    EventRecorder events_;
    std::vector<int> cameraIds_;
    std::shared_ptr<QORSTD_system> system_;
    std::shared_ptr<Console> console_;
    std::shared_ptr<hubsystem::HubEngine<QORSTD_system>> engine_;
    std::uint16_t port_ = 0;
    std::atomic<bool> hubDone_{false};
    std::thread hub_;
    std::unique_ptr<frontend_fakes::LoopbackClient> client_;
};

}  // namespace testsupport
