// Endurance run of the whole station in one process: the controller box and the cameras unplugged and
// plugged back many times, long series of photo and photometric requests, and the resident memory after
// each part. Prints its figures; exits with 0 only when every target is met.
//
//   endurance [--scale F] [--only controller|camera|photo|photometric]...
//
// F (default 1) multiplies every count, for a quick run (at least one of each is made); --only runs the
// named parts alone (the warm-up always runs).
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "hubsystem/qor_system/models/photo_model.h"
#include "hubsystem/qor_system/models/profile_model.h"
#include "hubsystem/qor_system/photo_cam.h"
#include "hubsystem/qor_system/profile_cams.h"
#include "hubsystem/qor_system/qor_controller_handler.h"
#include "hubsystem/qor_system/qor_system.h"
#include "pylon_standin/emulation.h"
#include "testsupport/station_harness.h"
#include "testsupport/synthetic_photo.h"

using msgpack11::MsgPack;
using testsupport::FakeController;
using testsupport::FakeProtocol;
using testsupport::Reply;
using testsupport::Request;
using testsupport::StationHarness;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Counts of the full run.
constexpr int kControllerCycles = 100;  // per protocol version
constexpr int kCameraCycles = 100;
constexpr int kPhotoRequests = 10000;
constexpr int kPhotometricRequests = 1000;
constexpr long kGrowthLimitKb = 1024;

const cv::Size kPhotoSize(2592, 1944);
const cv::Size kProfileSize(1920, 1200);
// The photometric frames are a quarter of the sensor's width and height: at full size one request takes
// seconds (six snaps, the whole chain and about 185 MB on the link), too long for a thousand of them.
const cv::Size kSegmentSize(648, 486);

// Resident memory of this process in kB (VmRSS).
long RawResidentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

// Bytes the allocator has handed out and not yet got back, in kB (every arena and mapped chunk).
long HeapInUseKb() {
    const struct mallinfo2 info = ::mallinfo2();
    return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
}

// Resident memory once the allocator has handed its free pages back. Freed heap that glibc keeps swings
// the raw figure by tens of megabytes from one large image to the next; what stays after the trim is
// memory still in use (or fragments of it), which is what a leak shows in.
long ResidentKb() {
    ::malloc_trim(0);
    return RawResidentKb();
}

// What one part did and what it cost.
struct Part {
    std::string name;
    int attempted = 0;
    int succeeded = 0;   // cycles recovered, requests answered without error
    int lost = 0;        // requests without a reply
    int failed = 0;      // cycles not recovered, replies with an error or wrong content
    long rssStartKb = 0;
    long rssEndKb = 0;
    long rawEndKb = 0;  // before the trim
    long heapStartKb = 0;
    long heapEndKb = 0;
    double seconds = 0;
    double worstMs = 0;  // slowest cycle or request
    std::vector<std::string> faults;  // the first few, as seen

    void Fault(const std::string& what) {
        ++failed;
        if (faults.size() < 8) faults.push_back(what);
    }
    long GrowthKb() const { return rssEndKb - rssStartKb; }
    bool Met() const { return failed == 0 && lost == 0 && succeeded == attempted && GrowthKb() < kGrowthLimitKb; }
};

std::string Greeting(FakeProtocol protocol) {
    return protocol == FakeProtocol::V1 ? FakeController::V1Greeting()
                                        : FakeController::V4Greeting(FakeController::FullCapabilityList());
}

// A frame of an emulated camera: BGR images go out as the RGB8 the camera sends, grey ones as Mono8.
pylon_emu::GrabOutcome Frame(const cv::Mat& image, std::int64_t frameId) {
    cv::Mat wire;
    Pylon::EPixelType type = Pylon::EPixelType::Mono8;
    if (image.channels() == 3) {
        cv::cvtColor(image, wire, cv::COLOR_BGR2RGB);
        type = Pylon::EPixelType::RGB8;
    } else {
        wire = image.clone();
    }
    return pylon_emu::GrabOutcome::Image(type, static_cast<std::uint32_t>(image.cols),
                                         static_cast<std::uint32_t>(image.rows),
                                         std::vector<std::uint8_t>(wire.datastart, wire.dataend), frameId);
}

class Endurance {
public:
    explicit Endurance(double scale) : scale_(scale) {
        testsupport::StationConfig config;
        config.box = FakeProtocol::V4;
        config.cameras = {testsupport::PhotoCameraSpec(), testsupport::ProfileCameraSpec(0),
                          testsupport::ProfileCameraSpec(1)};
        station_ = std::make_unique<StationHarness>(config);
        ids_ = station_->CameraIds();
        protocol_ = FakeProtocol::V4;

        const cv::Mat ring = synthetic::RenderRing(kPhotoSize, {1296, 972}, 800, 350, {160, 180, 200}, {30, 30, 30});
        photoFrame_ = Frame(ring, 1);
        const auto shaded = synthetic::RenderLambertian(
            kSegmentSize, synthetic::Hemisphere({kSegmentSize.width / 2.0, kSegmentSize.height / 2.0}, 220.0),
            synthetic::RingLights(), 230.0);
        for (std::size_t i = 0; i < shaded.size(); ++i) {
            segmentFrames_.push_back(Frame(shaded[i], 1 + static_cast<long>(i)));
        }
        cv::Mat profile(kProfileSize, CV_8UC1, cv::Scalar(20));
        cv::line(profile, {0, 600}, {1919, 640}, cv::Scalar(250), 5);
        profileFrame_ = Frame(profile, 1);
    }

    int Count(int full) const { return std::max(1, static_cast<int>(full * scale_ + 0.5)); }

    void Start() {
        for (const char* device : {"Control", "PhotoCam", "ProfiCams"}) {
            if (!station_->WaitConnected(device)) throw std::runtime_error(std::string(device) + " never connected");
        }
        const Reply status = station_->Call(Request("get_status"));  // the client is served from here on
        if (!status.Result().empty()) throw std::runtime_error("get_status failed: " + status.Result());
    }

    // A few of everything, so that pools, caches and the allocator's arenas reach their working size.
    void WarmUp() {
        Part scratch;
        Settle();
        for (int i = 0; i < 10; ++i) ControllerCycle(scratch);
        for (int i = 0; i < 10; ++i) CameraCycle(scratch, i % 2 == 0);
        for (int i = 0; i < 100; ++i) PhotoRequest(scratch);
        for (int i = 0; i < 100; ++i) PhotometricRequest(scratch, i % 2 == 0);
        Settle();
        ForgetRecords();
        warmUpFaults_ = scratch.faults;
        warmUpFailed_ = scratch.failed + scratch.lost;
    }

    Part Controllers() {
        Part part = Begin("controller replug (V1 and V4 alternating)");
        const int cycles = 2 * Count(kControllerCycles);
        for (int i = 0; i < cycles; ++i) {
            ++part.attempted;
            Timed(part, [&] {
                if (ControllerCycle(part)) ++part.succeeded;
            });
        }
        // The photometric part needs the ring light of a second-version box.
        if (protocol_ != FakeProtocol::V4) ControllerCycle(part);
        return End(part);
    }

    Part Cameras() {
        Part part = Begin("camera replug (photo + profile pair; even cycles within one poll)");
        const int cycles = Count(kCameraCycles);
        for (int i = 0; i < cycles; ++i) {
            ++part.attempted;
            Timed(part, [&] {
                if (CameraCycle(part, i % 2 == 0)) ++part.succeeded;
            });
        }
        return End(part);
    }

    Part PhotoRequests() {
        Part part = Begin("get_photo_data at 2592 x 1944");
        const int n = Count(kPhotoRequests);
        for (int i = 0; i < n; ++i) {
            ++part.attempted;
            Timed(part, [&] { PhotoRequest(part); });
            if (i % 100 == 99) ForgetRecords();
            Trace(part, i, n);
        }
        return End(part);
    }

    Part PhotometricRequests() {
        Part part = Begin("get_photometric_data at " + std::to_string(kSegmentSize.width) + " x " +
                          std::to_string(kSegmentSize.height));
        const int n = Count(kPhotometricRequests);
        for (int i = 0; i < n; ++i) {
            ++part.attempted;
            Timed(part, [&] { PhotometricRequest(part, i % 2 == 0); });
            if (i % 100 == 99) ForgetRecords();
            Trace(part, i, n);
        }
        return End(part);
    }

    const std::vector<std::string>& WarmUpFaults() const { return warmUpFaults_; }
    int WarmUpFailed() const { return warmUpFailed_; }

private:
    // The camera host keeps the image each camera delivered last, to reuse its pixels: how much that
    // holds depends on the size of the last frame. Before every reading each camera delivers one
    // full-size frame, so every reading finds the same images kept.
    void Settle() {
        try {
            SettleOnHub();
        } catch (const std::exception& e) {
            std::cout << "   (no full-size frame before the reading: " << e.what() << ")" << std::endl;
        }
    }
    void SettleOnHub() {
        station_->OnHub([&](QORSTD_system& s) {
            pylon_emu::QueueGrab(ids_[0], photoFrame_);
            pylon_emu::QueueGrab(ids_[1], profileFrame_);
            pylon_emu::QueueGrab(ids_[2], profileFrame_);
            s.GetPhotoCam()->SnapPhotoModel(false);
            s.GetProfileCams()->SnapProfileModel(0, false);
            s.GetProfileCams()->SnapProfileModel(1, false);
        });
    }

    // What the test peers keep of the run (events, statuses, the box's received bytes, the emulated
    // cameras' logs) grows with every request; it is dropped regularly so that it does not count as the
    // service's memory.
    void ForgetRecords() {
        station_->Events().Clear();
        station_->Box().ClearReceived();
        station_->OnHub([&](QORSTD_system&) {
            for (int id : ids_) pylon_emu::ClearLog(id);
        });
    }

    Part Begin(std::string name) {
        Settle();
        ForgetRecords();
        Part part;
        part.name = std::move(name);
        part.rssStartKb = ResidentKb();
        part.heapStartKb = HeapInUseKb();
        started_ = Clock::now();
        return part;
    }
    Part End(Part part) {
        part.seconds = std::chrono::duration<double>(Clock::now() - started_).count();
        // Everything ran on the one service and the one client connection it started with.
        if (!station_->HubRunning()) part.Fault("the service stopped");
        Settle();
        ForgetRecords();
        part.rawEndKb = RawResidentKb();
        part.rssEndKb = ResidentKb();
        part.heapEndKb = HeapInUseKb();
        return part;
    }
    // The resident memory at every tenth of a long part, to tell a plateau from a steady climb.
    static void Trace(const Part& part, int i, int n) {
        if (n < 20 || (i + 1) % (n / 10) != 0) return;
        const long raw = RawResidentKb();
        std::cout << "   " << part.name << ": " << i + 1 << " of " << n << ", resident " << ResidentKb()
                  << " kB (untrimmed " << raw << " kB), heap in use " << HeapInUseKb() << " kB" << std::endl;
    }
    template <class F>
    void Timed(Part& part, F work) {
        const auto t0 = Clock::now();
        work();
        part.worstMs = std::max(part.worstMs, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }

    // The newest published status of a device satisfies `test`.
    bool WaitStatus(const std::string& device, const std::function<bool(modcontrol::ModuleStatusType)>& test,
                    std::chrono::milliseconds timeout = 20s) {
        const auto end = Clock::now() + timeout;
        while (Clock::now() < end) {
            const auto statuses = station_->Events().Statuses();
            for (auto it = statuses.rbegin(); it != statuses.rend(); ++it) {
                if ((*it)->name != device) continue;
                if (test((*it)->type)) return true;
                break;
            }
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }
    bool WaitDown(const std::string& device) {
        return WaitStatus(device, [](auto t) { return t != modcontrol::ModuleStatusType::Connected; });
    }
    // Waits until a status poll has run from now on.
    bool WaitNextPoll() {
        station_->Events().Clear();
        return WaitStatus("PhotoCam", [](auto) { return true; });
    }

    // Unplugs the box, waits until the hub sees it gone, plugs in a box of the other version and checks
    // that the service drives it with that version's handler: its capabilities and a lamp command's bytes.
    bool ControllerCycle(Part& part) {
        const FakeProtocol next = protocol_ == FakeProtocol::V1 ? FakeProtocol::V4 : FakeProtocol::V1;
        const std::string label = std::string(next == FakeProtocol::V1 ? "V1" : "V4") + " cycle: ";
        station_->Events().Clear();
        station_->Box().ClearReceived();
        station_->Box().Unplug();
        if (!WaitDown("Control")) {
            part.Fault(label + "the unplugged box was never reported down");
            station_->Box().Plug(Greeting(protocol_), protocol_);
            return false;
        }
        station_->Box().Plug(Greeting(next), next);
        protocol_ = next;
        if (!station_->WaitConnected("Control")) {
            part.Fault(label + "the box was not connected again");
            return false;
        }
        int segments = -1;
        station_->OnHub([&](QORSTD_system& s) { segments = s.GetQORController()->GetCapabilities().psLightCount; });
        const int wanted = next == FakeProtocol::V1 ? 0 : 6;
        if (segments != wanted) {
            part.Fault(label + "ring-light segments " + std::to_string(segments) + ", wanted " + std::to_string(wanted));
            return false;
        }
        const bool on = (++lampToggle_ % 2) == 1;
        const std::string bytes = next == FakeProtocol::V1 ? (on ? "21;" : "20;")
                                                           : (on ? "LIGHT INDEX=0 STATUS=1;" : "LIGHT INDEX=0 STATUS=0;");
        const std::size_t from = station_->Box().Received().size();
        try {
            const Reply reply = station_->Call(Request("set_lamp", {{"state", on}}));
            if (!reply.Result().empty()) {
                part.Fault(label + "set_lamp answered \"" + reply.Result() + "\"");
                return false;
            }
        } catch (const std::exception& e) {
            ++part.lost;
            part.Fault(label + "set_lamp: " + e.what());
            return false;
        }
        station_->Box().WaitForReceived(from + bytes.size());
        const std::string got = station_->Box().Received().substr(from);
        if (got.find(bytes) == std::string::npos) {
            part.Fault(label + "the box received \"" + got + "\", wanted \"" + bytes + "\"");
            return false;
        }
        return true;
    }

    // Unplugs the three cameras and plugs them back: within the same hub pass (so no status poll sees
    // them gone) or after the hub reported both devices down. Recovered when, within 10 s, each camera
    // delivers a frame queued on its new device through the service's own snap.
    bool CameraCycle(Part& part, bool withinOnePoll) {
        const bool recovered = ReplugCameras(part, withinOnePoll);
        // The emulation keeps every unplugged device; forgetting them keeps its memory out of the figures.
        station_->OnHub([](QORSTD_system&) { pylon_emu::ForgetRemoved(); });
        return recovered;
    }
    bool ReplugCameras(Part& part, bool withinOnePoll) {
        const std::string label = std::string(withinOnePoll ? "quick" : "slow") + " cycle: ";
        std::vector<int> fresh;
        const auto plugAll = [&] {
            fresh.clear();
            fresh.push_back(pylon_emu::AddDevice(testsupport::PhotoCameraSpec()));
            fresh.push_back(pylon_emu::AddDevice(testsupport::ProfileCameraSpec(0)));
            fresh.push_back(pylon_emu::AddDevice(testsupport::ProfileCameraSpec(1)));
        };
        station_->Events().Clear();
        station_->OnHub([&](QORSTD_system&) {
            for (int id : ids_) pylon_emu::RemoveDevice(id);
            if (withinOnePoll) plugAll();
        });
        if (!withinOnePoll) {
            if (!WaitDown("PhotoCam") || !WaitDown("ProfiCams")) {
                part.Fault(label + "the unplugged cameras were never reported down");
            }
            station_->OnHub([&](QORSTD_system&) { plugAll(); });
        }
        ids_ = fresh;

        bool ok[3] = {false, false, false};
        bool queued[3] = {false, false, false};
        std::string lastError;
        const auto end = Clock::now() + 10s;
        while (Clock::now() < end) {
            station_->OnHub([&](QORSTD_system& s) {
                for (int k = 0; k < 3; ++k) {
                    if (ok[k]) continue;
                    if (!queued[k]) {
                        pylon_emu::QueueGrab(ids_[k], k == 0 ? photoFrame_ : profileFrame_);
                        queued[k] = true;
                    }
                    try {
                        cv::Mat image;
                        if (k == 0) {
                            image = *s.GetPhotoCam()->SnapPhotoModel(false)->GetOutputMat();
                        } else {
                            image = *s.GetProfileCams()->SnapProfileModel(k - 1, false)->GetOutputMat();
                        }
                        const cv::Size size = k == 0 ? kPhotoSize : kProfileSize;
                        if (image.size() != size) throw std::runtime_error("a frame of the wrong size");
                        ok[k] = true;
                    } catch (const std::exception& e) {
                        lastError = std::string(k == 0 ? "photo" : "profile") + " camera: " + e.what();
                        // A snap that took the frame and failed later needs a new one.
                        queued[k] = pylon_emu::RetrieveCount(ids_[k]) == 0;
                    }
                }
            });
            if (ok[0] && ok[1] && ok[2]) return true;
            WaitNextPoll();
        }
        part.Fault(label + "not recovered within 10 s; last error: " + lastError);
        return false;
    }

    MsgPack PhotoMsg() const {
        return Request("get_photo_data", {{"decimateFactor", 1},
                                          {"threshold", 0.5f},
                                          {"reqNestedContour", true},
                                          {"reqItemContour", true}});
    }

    // Sends a request and checks its reply; a reply that never comes counts as lost.
    std::optional<Reply> Send(Part& part, const MsgPack& request, const std::string& label) {
        try {
            return station_->Call(request);
        } catch (const std::exception& e) {
            ++part.lost;
            if (part.faults.size() < 8) part.faults.push_back(label + ": " + e.what());
            return std::nullopt;
        }
    }

    void PhotoRequest(Part& part) {
        const int id = ids_[0];
        station_->OnHub([&](QORSTD_system&) { pylon_emu::QueueGrab(id, photoFrame_); });
        const auto reply = Send(part, PhotoMsg(), "get_photo_data");
        if (!reply) return;
        if (!reply->Result().empty()) return part.Fault("get_photo_data answered \"" + reply->Result() + "\"");
        if (reply->images.size() != 1 || reply->images[0].columns != 2592 || reply->images[0].rows != 1944 ||
            reply->images[0].channels != 3) {
            return part.Fault("get_photo_data: wrong image records");
        }
        if (testsupport::At(reply->Data(), "contour").array_items().empty() ||
            testsupport::At(reply->Data(), "nestedContour").array_items().empty()) {
            return part.Fault("get_photo_data: a contour is missing");
        }
        ++part.succeeded;
    }

    void PhotometricRequest(Part& part, bool base) {
        const int id = ids_[0];
        station_->OnHub([&](QORSTD_system&) {
            for (const auto& f : segmentFrames_) pylon_emu::QueueGrab(id, f);
        });
        const auto reply = Send(part, Request("get_photometric_data", {{"reqBaseImages", base}}), "get_photometric_data");
        if (!reply) return;
        if (!reply->Result().empty()) return part.Fault("get_photometric_data answered \"" + reply->Result() + "\"");
        const std::size_t records = base ? 9 : 3;
        if (reply->images.size() != records || reply->images.back().columns != static_cast<std::uint32_t>(kSegmentSize.width)) {
            return part.Fault("get_photometric_data: wrong image records");
        }
        ++part.succeeded;
    }

    double scale_;
    std::unique_ptr<StationHarness> station_;
    std::vector<int> ids_;  // photo camera, profile camera 0, profile camera 1
    FakeProtocol protocol_;
    int lampToggle_ = 0;
    pylon_emu::GrabOutcome photoFrame_;
    pylon_emu::GrabOutcome profileFrame_;
    std::vector<pylon_emu::GrabOutcome> segmentFrames_;
    Clock::time_point started_;
    std::vector<std::string> warmUpFaults_;
    int warmUpFailed_ = 0;
};

void Print(const Part& p, long warmKb) {
    std::cout << "\n== " << p.name << "\n"
              << "   attempted " << p.attempted << ", succeeded " << p.succeeded << ", failed " << p.failed
              << ", lost " << p.lost << "\n"
              << std::fixed << std::setprecision(1) << "   time " << p.seconds << " s, mean "
              << (p.attempted ? 1000.0 * p.seconds / p.attempted : 0.0) << " ms, slowest " << p.worstMs << " ms\n"
              << "   resident memory: start " << p.rssStartKb << " kB, end " << p.rssEndKb << " kB, growth "
              << p.GrowthKb() << " kB (since warm-up " << p.rssEndKb - warmKb << " kB); untrimmed at the end "
              << p.rawEndKb << " kB\n"
              << "   heap in use: start " << p.heapStartKb << " kB, end " << p.heapEndKb << " kB, growth "
              << p.heapEndKb - p.heapStartKb << " kB\n"
              << "   target " << (p.Met() ? "met" : "MISSED") << "\n";
    for (const auto& f : p.faults) std::cout << "   fault: " << f << "\n";
    std::cout << std::flush;
}

}  // namespace

int main(int argc, char** argv) {
    double scale = 1.0;
    std::vector<std::string> only;
    const std::vector<std::string> names{"controller", "camera", "photo", "photometric"};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--scale" && i + 1 < argc) {
            scale = std::strtod(argv[++i], nullptr);
        } else if (arg == "--only" && i + 1 < argc &&
                   std::find(names.begin(), names.end(), argv[i + 1]) != names.end()) {
            only.push_back(argv[++i]);
        } else {
            std::cerr << "usage: endurance [--scale F] [--only controller|camera|photo|photometric]...\n"
                         "  F multiplies every count (default 1); --only runs the named parts alone\n";
            return 2;
        }
    }
    const auto selected = [&](const std::string& name) {
        return only.empty() || std::find(only.begin(), only.end(), name) != only.end();
    };
    if (!(scale > 0)) {
        std::cerr << "--scale must be above 0\n";
        return 2;
    }
    // One arena for every thread: malloc_trim gives back the free top of the main arena only, so with
    // per-thread arenas a reading would count up to an image of freed memory left at the top of the hub
    // thread's arena, and swing by that much from one reading to the next.
    ::mallopt(M_ARENA_MAX, 1);
    try {
        Endurance run(scale);
        run.Start();
        std::cout << "endurance run, scale " << scale << "; resident memory at start " << ResidentKb()
                  << " kB (resident figures are taken after malloc_trim)\n"
                  << "station: in-process, status poll after 20 ms, idle pause 2 ms; box on a pseudo-terminal; "
                     "emulated photo camera 2592 x 1944 RGB8, profile cameras 1920 x 1200 Mono8\n";
        run.WarmUp();
        const long warmKb = ResidentKb();
        std::cout << "after warm-up: " << warmKb << " kB";
        if (run.WarmUpFailed() > 0) std::cout << " (" << run.WarmUpFailed() << " faults in the warm-up)";
        std::cout << "\n";
        for (const auto& f : run.WarmUpFaults()) std::cout << "   warm-up fault: " << f << "\n";
        std::cout << std::flush;

        std::vector<Part> parts;
        const std::vector<std::pair<std::string, Part (Endurance::*)()>> all{
            {"controller", &Endurance::Controllers},
            {"camera", &Endurance::Cameras},
            {"photo", &Endurance::PhotoRequests},
            {"photometric", &Endurance::PhotometricRequests}};
        for (const auto& [name, runPart] : all) {
            if (!selected(name)) continue;
            parts.push_back((run.*runPart)());
            Print(parts.back(), warmKb);
        }

        bool met = true;
        for (const auto& p : parts) met = met && p.Met();
        std::cout << "\nall targets " << (met ? "met" : "NOT met") << std::endl;
        return met ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "endurance run stopped: " << e.what() << std::endl;
        return 1;
    }
}
