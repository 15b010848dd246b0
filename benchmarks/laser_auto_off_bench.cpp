// When the lasers really go off: 2000 ms after the last switch-on, in the controller's cycle on the hub
// thread, so a task that runs at that moment holds the switch-off back until it ends. Measured on the
// in-process station with a second-version box on a pseudo-terminal and the station's own timings.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "testsupport/station_harness.h"
#include "testsupport/synthetic_photo.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using msgpack11::MsgPack;
using testsupport::Request;
using namespace std::chrono_literals;

namespace {

const std::string kOn = "LASER INDEX=0 STATUS=1;LASER INDEX=1 STATUS=1;";
const std::string kOff = "LASER INDEX=0 STATUS=0;LASER INDEX=1 STATUS=0;";

// When each byte count on the box was first seen.
class BoxWatch {
public:
    explicit BoxWatch(testsupport::FakeController& box) : box_(box) {
        thread_ = std::thread([this] {
            std::size_t seen = 0;
            while (!stop_) {
                const std::size_t now = box_.Received().size();
                if (now != seen) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    marks_.push_back({Clock::now(), now});
                    seen = now;
                }
                std::this_thread::sleep_for(200us);
            }
        });
    }
    ~BoxWatch() {
        stop_ = true;
        thread_.join();
    }
    // When the bytes up to and including `text` (searched from `from`) had arrived; false if not yet.
    bool Arrival(const std::string& text, std::size_t from, Clock::time_point& at) {
        const std::string all = box_.Received();
        const std::size_t pos = all.find(text, from);
        if (pos == std::string::npos) return false;
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& m : marks_) {
            if (m.size >= pos + text.size()) {
                at = m.time;
                return true;
            }
        }
        return false;
    }

private:
    struct Mark {
        Clock::time_point time;
        std::size_t size;
    };
    testsupport::FakeController& box_;
    std::mutex mutex_;
    std::vector<Mark> marks_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Station {
    Station() {
        testsupport::StationConfig config;
        config.stationTimings = true;
        config.box = testsupport::FakeProtocol::V4;
        config.prepareData = [](const std::string& dir) {
            fs::create_directories(fs::path(dir) / "PhotoCam");
            const auto dome = synthetic::Hemisphere({1296, 972}, 900.0);
            cv::imwrite((fs::path(dir) / "PhotoCam" / "dome.png").string(),
                        synthetic::RenderLambertian({2592, 1944}, dome, {synthetic::RingLights()[0]}, 300.0)[0],
                        {cv::IMWRITE_PNG_COMPRESSION, 1});
            fs::create_directories(fs::path(dir) / "ProfileCams" / "dark");
            for (int k = 0; k < 2; ++k) {
                cv::imwrite((fs::path(dir) / "ProfileCams" / "dark" / (std::to_string(k) + ".png")).string(),
                            cv::Mat::zeros(1200, 1920, CV_8UC1));
            }
        };
        harness = std::make_unique<testsupport::StationHarness>(config);
        if (!harness->WaitConnected("Control", 30s)) throw std::runtime_error("the box did not connect");
        harness->SetPhotoSimulation(true, 0);
        harness->SetProfileSimulation(true, 0);
        watch = std::make_unique<BoxWatch>(harness->Box());
        Call(Request("get_status"));  // served from the next status poll on
    }
    testsupport::Reply Call(const MsgPack& request) {
        auto reply = harness->Call(request, 60s);
        if (!reply.Result().empty()) throw std::runtime_error(reply.Result());
        return reply;
    }
    std::unique_ptr<testsupport::StationHarness> harness;
    std::unique_ptr<BoxWatch> watch;
};

MsgPack LasersOn() {
    return Request("get_profile_data", {{"reqImages", false},
                                        {"reqRasterPoints", false},
                                        {"reqProfilePoints", false},
                                        {"reqWorldPoints", false},
                                        {"sensitivity", 0.5f},
                                        {"smooth", 0.0f},
                                        {"fragment_filter", false},
                                        {"high_contrast", false}});
}

// Switches the lasers on; `busyFrom` after the switch-on, a photometric request (about two seconds of
// work on the hub thread) is sent, unless it is negative. Reports how long after the 2000 ms the
// switch-off reached the box, and the long task's duration.
void LaserAutoOff(benchmark::State& state) {
    static Station station;
    const auto busyFrom = std::chrono::milliseconds(state.range(0));
    double lateMs = 0, taskMs = 0;
    for (auto _ : state) {
        const std::size_t from = station.harness->Box().Received().size();
        station.Call(LasersOn());
        Clock::time_point on{}, off{};
        while (!station.watch->Arrival(kOn, from, on)) std::this_thread::sleep_for(1ms);

        std::future<void> task;
        Clock::time_point taskStart{}, taskEnd{};
        if (busyFrom.count() >= 0) {
            std::this_thread::sleep_until(on + busyFrom);
            taskStart = Clock::now();
            task = std::async(std::launch::async, [&] {
                station.Call(Request("get_photometric_data", {{"reqBaseImages", false}}));
                taskEnd = Clock::now();
            });
        }
        while (!station.watch->Arrival(kOff, from, off)) std::this_thread::sleep_for(1ms);
        if (task.valid()) task.get();
        lateMs += std::chrono::duration<double, std::milli>(off - on).count() - 2000.0;
        if (busyFrom.count() >= 0) taskMs += std::chrono::duration<double, std::milli>(taskEnd - taskStart).count();
        state.SetIterationTime(std::chrono::duration<double>(off - on).count());
    }
    state.counters["late_ms"] = lateMs / static_cast<double>(state.iterations());
    if (busyFrom.count() >= 0) state.counters["task_ms"] = taskMs / static_cast<double>(state.iterations());
}

}  // namespace

// -1: nothing runs at the 2000 ms mark; 1900: a long task starts 100 ms before it.
BENCHMARK(LaserAutoOff)->Arg(-1)->Arg(1900)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
