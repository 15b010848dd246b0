// One RGB8 grab of a 2592 x 1944 photo-camera frame through the camera host, beside a plain colour conversion
// of the same buffer.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "camera_host/camera_host_manager.h"
#include "pylon_standin/emulation.h"

namespace {

constexpr int kWidth = 2592;
constexpr int kHeight = 1944;

// The camera's RGB bytes, made once.
const std::vector<std::uint8_t>& Frame() {
    static const std::vector<std::uint8_t> frame = [] {
        cv::Mat noise(kHeight, kWidth, CV_8UC3);
        cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(256));
        return std::vector<std::uint8_t>(noise.data, noise.data + noise.total() * noise.elemSize());
    }();
    return frame;
}

// The snap the photo camera makes: the host converts the grab buffer into the image it hands out. Queueing the
// scripted frame (a copy of 15 MB into the stand-in) is not timed; the caller lets go of each image before the
// next snap, as the photo camera's commands do.
void BM_HostSnapRGB8(benchmark::State& state) {
    auto& manager = camera_host::CameraHostManager::Instance();
    pylon_emu::Reset();
    manager.Reset();
    camera_host::CameraHostManager::SetHostFactory(nullptr);
    manager.Init();
    const int id = pylon_emu::AddDevice({"900", "Photo"});
    manager.UpdateDeviceList();
    manager.RegisterCamera("900", 0);

    std::int64_t frame = 0;
    for (auto _ : state) {
        state.PauseTiming();
        pylon_emu::QueueGrab(id, pylon_emu::GrabOutcome::Image(Pylon::EPixelType::RGB8, kWidth, kHeight, Frame(), ++frame));
        state.ResumeTiming();
        const auto image = manager.SnapImage("900", false);
        benchmark::DoNotOptimize(image.first->data);
    }

    manager.RemoveCamera("900");
    manager.DeInit();
    pylon_emu::Reset();
}
BENCHMARK(BM_HostSnapRGB8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

// Baseline: the same buffer swapped from red-green-blue to blue-green-red into a matrix kept between frames.
// The target: the host's snap takes at most 1.5 times this.
void BM_BaselineCvtColor(benchmark::State& state) {
    const cv::Mat source(kHeight, kWidth, CV_8UC3, const_cast<std::uint8_t*>(Frame().data()));
    cv::Mat image;
    for (auto _ : state) {
        cv::cvtColor(source, image, cv::COLOR_RGB2BGR);
        benchmark::DoNotOptimize(image.data);
    }
}
BENCHMARK(BM_BaselineCvtColor)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

// The same conversion from a fresh copy of the buffer made untimed before each frame, as the stand-in's
// queued grab is: the source then sits in the caches the way the host's does.
void BM_BaselineCvtColorFresh(benchmark::State& state) {
    cv::Mat image;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::uint8_t> bytes = Frame();
        const cv::Mat source(kHeight, kWidth, CV_8UC3, bytes.data());
        state.ResumeTiming();
        cv::cvtColor(source, image, cv::COLOR_RGB2BGR);
        benchmark::DoNotOptimize(image.data);
    }
}
BENCHMARK(BM_BaselineCvtColorFresh)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
