// The in-process station for end-to-end tests and benchmarks.
#include "testsupport/station_harness.h"

#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>

#include "camera_host/camera_host_manager.h"
#include "hubsystem/hub_engine.h"
#include "hubsystem/qor_system/qor_system.h"
#include "terminal/terminal.h"

namespace testsupport {

namespace {

using System = QORSTD_system;

// Signals the test thread that a task handed to the hub has run, with its error if it failed.
struct Completion {
    // Guards done and error, which the hub thread sets and the test thread reads.
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::exception_ptr error;

    void Finish(std::exception_ptr e) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
            error = std::move(e);
        }
        cv.notify_all();
    }
    // The predicate covers a Finish that ran before the wait began, and spurious wakeups. It
    // returns false on timeout.
    bool Wait(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, timeout, [this] { return done; });
    }
};

// A console task: runs its work on the hub thread and reports back. With `rethrow` its error also
// reaches the hub, which logs it as it logs a failed console task.
class HubTask : public modcontrol::Task<System> {
public:
    HubTask(std::string name, std::function<void(System&)> work, std::shared_ptr<Completion> completion,
            bool rethrow)
        : modcontrol::Task<System>(std::move(name)),
          work_(std::move(work)),
          completion_(std::move(completion)),
          rethrow_(rethrow) {}

    // Finish runs before any rethrow, so the waiting test sees the error however the hub then
    // handles the exception. Success finishes with a null error.
    void Process(std::shared_ptr<System> system) override {
        try {
            work_(*system);
        } catch (...) {
            completion_->Finish(std::current_exception());
            if (rethrow_) throw;
            return;
        }
        completion_->Finish(nullptr);
    }

private:
    std::function<void(System&)> work_;
    std::shared_ptr<Completion> completion_;
    bool rethrow_;
};

// error must not be null. Returns what() for std::exception, otherwise "unknown error".
std::string ErrorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

// Little-endian read of four bytes starting at `at`. Bytes 0x80 0x07 0x00 0x00 give 1920.
std::uint32_t ReadU32(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return v;
}

}  // namespace

// The console without a screen: only its hand-off slot, which the harness fills as the console's menus do.
class StationHarness::Console : public terminal::Terminal<System> {
public:
    Console() = default;
};

pylon_emu::DeviceSpec PhotoCameraSpec() {
    pylon_emu::DeviceSpec spec;
    spec.serial = "21000001";
    spec.model = "daA2500-14uc";
    spec.width = 2592;
    spec.height = 1944;
    return spec;
}

pylon_emu::DeviceSpec ProfileCameraSpec(int index) {
    pylon_emu::DeviceSpec spec;
    // index 0 gives "22000001". From index 9 on, the serial grows longer: "220000010".
    spec.serial = "2200000" + std::to_string(index + 1);  // serial order is camera order
    spec.model = "daA1920-160um";
    spec.width = 1920;
    spec.height = 1200;
    return spec;
}

// depth must match the record's value size; CV_16U needs bytesPerValue 2. The matrix wraps pixels
// without copying, so it is valid only while this RawImage lives and its pixels are unchanged.
// Writing through it changes pixels.
cv::Mat RawImage::View(int depth) const {
    if (static_cast<std::size_t>(CV_ELEM_SIZE1(depth)) != bytesPerValue) {
        throw std::invalid_argument("image record holds " + std::to_string(bytesPerValue) + "-byte values");
    }
    return cv::Mat(static_cast<int>(rows), static_cast<int>(columns), CV_MAKETYPE(depth, channels),
                   const_cast<char*>(pixels.data()));
}

// A missing key returns a shared static null value instead of throwing, so lookups can be chained.
// The reference stays valid as long as map does.
const msgpack11::MsgPack& At(const msgpack11::MsgPack& map, const std::string& key) {
    static const msgpack11::MsgPack none;
    const auto& items = map.object_items();
    const auto it = items.find(msgpack11::MsgPack(key));
    return it == items.end() ? none : it->second;
}

// Keys come back in the map's own iteration order.
std::vector<std::string> Reply::Keys() const {
    std::vector<std::string> keys;
    for (const auto& [key, value] : message.object_items()) keys.push_back(key.string_value());
    return keys;
}

// "msg" is set last, so it overrides any "msg" entry already in keys.
msgpack11::MsgPack Request(const std::string& msg, msgpack11::MsgPack::object keys) {
    keys[msgpack11::MsgPack("msg")] = msgpack11::MsgPack(msg);
    return msgpack11::MsgPack(std::move(keys));
}

// Clears the emulator, the camera manager and any installed host factory, so state left by an
// earlier test or a FakeHostInstaller does not carry over.
StationHarness::StationHarness(StationConfig config) : config_(std::move(config)) {
    pylon_emu::Reset();
    auto& cameras = camera_host::CameraHostManager::Instance();
    cameras.Reset();
    camera_host::CameraHostManager::SetHostFactory(nullptr);

    // Runs before the system is built, so files it writes are present when the system starts.
    if (config_.prepareData) config_.prepareData(data_.path());
    if (config_.box) {
        line_ = std::make_shared<PtyLineControl>();
        std::string greeting = config_.boxGreeting;
        if (greeting.empty()) {
            greeting = *config_.box == FakeProtocol::V1 ? FakeController::V1Greeting()
                                                        : FakeController::V4Greeting(FakeController::FullCapabilityList());
        }
        // The box's link is created in ports_, the same directory the controller searches below.
        box_ = std::make_unique<FakeController>(ports_.path(), "tty.usbserial-STATION", *config_.box, greeting);
    }
    // Emulated cameras are added before the system exists, so they are present from its start.
    for (const auto& spec : config_.cameras) cameraIds_.push_back(pylon_emu::AddDevice(spec));

    SystemOptions options;
    options.dataDir = data_.path();
    options.controller.serial.searchDirectory = ports_.path();
    if (line_) options.controller.serial.lineControl = line_;
    if (!config_.stationTimings) {
        // A box on a pseudo-terminal answers at once and has no modem-line reset to wait for.
        auto& t = options.controller.serial.timings;
        t.pulseStep = 0ms;
        t.identifyWait = 0ms;
        t.searchReadWait = 2ms;
        t.searchPeriod = 5ms;
        t.anyMsgSleep = 1ms;
        t.anyMsgAttempts = 2000;
    }
    if (config_.controllerNow) options.controller.clock.now = config_.controllerNow;

    // Built with port 0; port_ is then read back from FrontendPort, and Client connects to that.
    system_ = std::make_shared<System>(std::uint16_t{0}, options);
    port_ = system_->FrontendPort();
    console_ = std::make_shared<Console>();
    engine_ = std::make_shared<hubsystem::HubEngine<System>>(system_, console_);
    if (!config_.stationTimings) {
        engine_->status_interval_ms = 20;
        engine_->idle_threshold_ms = 20;
        engine_->idle_sleep_ms = 2;
    }
    // hubDone_ becomes true once HubSystemThread returns, whatever made it return.
    hub_ = std::thread([this] {
        engine_->HubSystemThread();
        hubDone_.store(true);
    });
}

// Shutdown is requested only if the hub is still running. The join comes before any reset, so the
// hub thread never touches a freed engine, console or system. The client goes first, closing the
// frontend link before the system is destroyed.
StationHarness::~StationHarness() {
    if (hub_.joinable()) {
        if (!hubDone_.load()) system_->RequestShutdown();
        hub_.join();
    }
    client_.reset();
    engine_.reset();
    console_.reset();
    system_.reset();
    box_.reset();
    camera_host::CameraHostManager::Instance().Reset();
    pylon_emu::Reset();
}

// The task does not rethrow, so the hub never sees the error; it is rethrown here on the test
// thread. After a timeout the task may still run later, which is why the completion is shared.
void StationHarness::OnHub(std::function<void(QORSTD_system&)> work, std::chrono::milliseconds timeout) {
    auto completion = std::make_shared<Completion>();
    console_->StoreTask(std::make_shared<HubTask>("Harness", std::move(work), completion, false));
    if (!completion->Wait(timeout)) throw std::runtime_error("the hub did not run the harness's task");
    if (completion->error) std::rethrow_exception(completion->error);
}

// The task rethrows, so the hub also handles the error as it handles a failed console task. Here
// the error comes back as text instead of an exception. The timeout is fixed at 20 s.
std::optional<std::string> StationHarness::RunSwitch(const std::string& name,
                                                     std::function<void(QORSTD_system&)> work) {
    auto completion = std::make_shared<Completion>();
    console_->StoreTask(std::make_shared<HubTask>(name, std::move(work), completion, true));
    if (!completion->Wait(20s)) throw std::runtime_error("the hub did not run " + name);
    if (completion->error) return ErrorText(completion->error);
    return std::nullopt;
}

std::optional<std::string> StationHarness::SetPhotoSimulation(bool on, int index) {
    return RunSwitch("PhotoCamSim", [on, index](System& s) { s.SetPhotoSimulation(on, index); });
}

std::optional<std::string> StationHarness::SetProfileSimulation(bool on, int index) {
    return RunSwitch("ProfileCamsSim", [on, index](System& s) { s.SetProfileSimulation(on, index); });
}

std::optional<std::string> StationHarness::SetControllerSimulation(bool on) {
    return RunSwitch("ControllerSim", [on](System& s) { s.SetControllerSimulation(on); });
}

// Only the newest status for device counts. Scanning from the end, the first status with that name
// decides, and if it is not Connected polling goes on.
bool StationHarness::WaitConnected(const std::string& device, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        const auto statuses = events_.Statuses();
        for (auto it = statuses.rbegin(); it != statuses.rend(); ++it) {
            if ((*it)->name != device) continue;
            if ((*it)->type == modcontrol::ModuleStatusType::Connected) return true;
            break;
        }
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// Each pass rescans every event recorded so far, so an event that came before this call also
// matches.
bool StationHarness::WaitForEvent(const std::function<bool(const EventFields&)>& match,
                                  std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        for (const auto& e : events_.Events()) {
            if (match(e)) return true;
        }
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// hubDone_ is checked before the deadline, so an exit that has already happened returns true even
// with a zero timeout.
bool StationHarness::WaitForShutdown(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!hubDone_.load()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Connects on first use and keeps the same connection for every later call.
frontend_fakes::LoopbackClient& StationHarness::Client() {
    if (!client_) client_ = std::make_unique<frontend_fakes::LoopbackClient>(port_);
    return *client_;
}

Reply StationHarness::Call(const msgpack11::MsgPack& request, std::chrono::milliseconds timeout) {
    if (!Client().SendFrame(request.dump())) throw std::runtime_error("the service closed the link");
    return ReadReply(timeout);
}

Reply StationHarness::CallAfterRefused(const msgpack11::MsgPack& refused, const msgpack11::MsgPack& probe,
                                       std::chrono::milliseconds timeout) {
    // Both frames are sent before anything is read, and only one reply is read after them.
    if (!Client().SendFrame(refused.dump()) || !Client().SendFrame(probe.dump())) {
        throw std::runtime_error("the service closed the link");
    }
    return ReadReply(timeout);
}

// After the map, the reply's "img" count of raw image records follows. Each record is a 10-byte
// header (columns and rows as little-endian u32, then one byte each for channels and bytes per
// value) and then its pixels. A 1920×1200 image with 1 channel of 1 byte carries 2304000 pixel
// bytes.
Reply StationHarness::ReadReply(std::chrono::milliseconds timeout) {
    const auto payload = Client().ReadFrame(timeout);
    if (!payload) throw std::runtime_error("no reply");
    Reply reply;
    std::string error;
    reply.message = msgpack11::MsgPack::parse(*payload, error);
    if (!error.empty() || !reply.message.is_object()) throw std::runtime_error("reply is no map: " + error);
    const int count = reply["img"].int32_value();
    for (int i = 0; i < count; ++i) {
        const auto header = Client().Read(10, timeout);
        if (!header) throw std::runtime_error("image record " + std::to_string(i) + " missing");
        RawImage image;
        image.columns = ReadU32(*header, 0);
        image.rows = ReadU32(*header, 4);
        image.channels = static_cast<std::uint8_t>((*header)[8]);
        image.bytesPerValue = static_cast<std::uint8_t>((*header)[9]);
        // Widened to size_t before multiplying, so large images do not overflow 32-bit arithmetic.
        // A zero size reads no pixels.
        const std::size_t size = std::size_t{image.columns} * image.rows * image.channels * image.bytesPerValue;
        if (size > 0) {
            auto pixels = Client().Read(size, timeout);
            if (!pixels) throw std::runtime_error("image record " + std::to_string(i) + " cut short");
            image.pixels = std::move(*pixels);
        }
        reply.images.push_back(std::move(image));
    }
    return reply;
}

}  // namespace testsupport
