// Speed of the photometric chain and of colour correction on full-size photo-camera images.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "hubsystem/qor_system/processing/photometricstereo.h"
#include "testsupport/synthetic_photo.h"
#include "visionmath/color_calibration.h"

namespace {

const cv::Size kPhotoSize(2592, 1944);

// Six colour images of a shaded dome under the six ring-light segments, made once.
const std::vector<std::shared_ptr<cv::Mat>>& SixImages() {
    static const std::vector<std::shared_ptr<cv::Mat>> images = [] {
        const auto dome = synthetic::Hemisphere({kPhotoSize.width / 2.0, kPhotoSize.height / 2.0}, 1200.0);
        std::vector<std::shared_ptr<cv::Mat>> out;
        for (auto& m : synthetic::RenderLambertian(kPhotoSize, dome, synthetic::RingLights(), 300.0)) {
            // Tint the channels a little so that the colour conversions see colour.
            cv::Mat tinted;
            cv::multiply(m, cv::Scalar(0.9, 1.0, 1.1), tinted);
            out.push_back(std::make_shared<cv::Mat>(tinted));
        }
        return out;
    }();
    return images;
}

cv::Mat Gradients() {
    static const cv::Mat gradients = [] {
        const auto normals = veredodiz::ComputePhotometricStereo(SixImages(), true).first;
        return veredodiz::NormalToDerivative(*normals);
    }();
    return gradients;
}

void LightnessAverage(benchmark::State& state) {
    const auto& images = SixImages();
    for (auto _ : state) benchmark::DoNotOptimize(veredodiz::LightnessAverage(images));
}

// Baseline: six 8-bit YCrCb conversions accumulated into one float image.
void LightnessAverageBaseline(benchmark::State& state) {
    const auto& images = SixImages();
    cv::Mat ycc, sum(kPhotoSize, CV_32FC3);
    for (auto _ : state) {
        sum.setTo(cv::Scalar::all(0));
        for (const auto& image : images) {
            cv::cvtColor(*image, ycc, cv::COLOR_BGR2YCrCb);
            cv::accumulate(ycc, sum);
        }
        benchmark::DoNotOptimize(sum.data);
    }
}

void PhotometricStereo(benchmark::State& state) {
    const auto& images = SixImages();
    for (auto _ : state) benchmark::DoNotOptimize(veredodiz::ComputePhotometricStereo(images, true));
}

// Baseline: one 6 -> 3 matrix transform of the six grey images.
void PhotometricStereoBaseline(benchmark::State& state) {
    std::vector<cv::Mat> grey(6);
    for (int j = 0; j < 6; ++j) {
        cv::Mat g;
        cv::cvtColor(*SixImages()[j], g, cv::COLOR_BGR2GRAY);
        g.convertTo(grey[j], CV_32F);
    }
    cv::Mat stacked, normals;
    cv::merge(grey, stacked);
    const cv::Mat lights(3, 6, CV_32F, cv::Scalar(0.3));
    for (auto _ : state) {
        cv::transform(stacked, normals, lights);
        benchmark::DoNotOptimize(normals.data);
    }
}

void HeightMap(benchmark::State& state) {
    const cv::Mat gradients = Gradients();
    cv::Mat pq[2];
    cv::split(gradients, pq);
    const cv::Mat minusQ = -pq[1];
    cv::Mat height, scaled;
    for (auto _ : state) {
        veredodiz::ComputeHeightMap(pq[0], minusQ, 0, 10000, height, scaled, 0.5F);
        benchmark::DoNotOptimize(scaled.data);
    }
}

// Baseline: the three transforms alone.
void HeightMapBaseline(benchmark::State& state) {
    const cv::Mat gradients = Gradients();
    cv::Mat pq[2];
    cv::split(gradients, pq);
    cv::Mat P, Q, z;
    for (auto _ : state) {
        cv::dft(pq[0], P, cv::DFT_COMPLEX_OUTPUT);
        cv::dft(pq[1], Q, cv::DFT_COMPLEX_OUTPUT);
        cv::idft(P, z, cv::DFT_SCALE);
        benchmark::DoNotOptimize(z.data);
    }
}

// The whole chain as the photometric command runs it (without the clipping between the steps).
void WholeChain(benchmark::State& state) {
    const auto& images = SixImages();
    cv::Mat height, scaled;
    for (auto _ : state) {
        benchmark::DoNotOptimize(veredodiz::LightnessAverage(images));
        const auto normals = veredodiz::ComputePhotometricStereo(images, true).first;
        cv::Mat pq[2];
        cv::split(veredodiz::NormalToDerivative(*normals), pq);
        veredodiz::ComputeHeightMap(pq[0], -pq[1], 0, 10000, height, scaled, 0.5F);
        benchmark::DoNotOptimize(scaled.data);
    }
}

const cv::Mat& FiveMegapixelPhoto() {
    static const cv::Mat image = [] {
        cv::Mat m(kPhotoSize, CV_8UC3);
        cv::randu(m, 0, 256);
        return m;
    }();
    return image;
}

visionmath::ColorCalibration Cast() {
    visionmath::ColorCalibration c;
    c.gain = {1.25, 1.0, 0.8333};
    return c;
}

void ColourCorrection(benchmark::State& state) {
    const auto calibration = Cast();
    for (auto _ : state) {
        benchmark::DoNotOptimize(visionmath::ColorGridCalibration::ApplyCalibration(FiveMegapixelPhoto(), calibration));
    }
}

// Baseline: the per-channel float conversion the table is built from.
void ColourCorrectionPerChannel(benchmark::State& state) {
    const auto calibration = Cast();
    for (auto _ : state) {
        cv::Mat copy = FiveMegapixelPhoto().clone(), out;
        std::vector<cv::Mat> channels;
        cv::split(copy, channels);
        for (int c = 0; c < 3; ++c) {
            cv::Mat f;
            channels[c].convertTo(f, CV_32F, calibration.gain[c], calibration.offset[c]);
            f.convertTo(channels[c], CV_8U);
        }
        cv::merge(channels, out);
        benchmark::DoNotOptimize(out.data);
    }
}

}  // namespace

// Each figure is the median of several repetitions, each long enough to hold a few calls (the height map
// and the whole chain take about a second per call on full-size images); single calls swung by a factor of
// two on a busy machine. For fair ratios there, add --benchmark_enable_random_interleaving=true so that a
// benchmark and its baseline see the same load.
#define PHOTOMETRIC_BENCHMARK(name, seconds, repetitions)                                                      \
    BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(seconds)->Repetitions(repetitions) \
        ->ReportAggregatesOnly(true)

PHOTOMETRIC_BENCHMARK(LightnessAverage, 1.0, 7);
PHOTOMETRIC_BENCHMARK(LightnessAverageBaseline, 1.0, 7);
PHOTOMETRIC_BENCHMARK(PhotometricStereo, 1.0, 7);
PHOTOMETRIC_BENCHMARK(PhotometricStereoBaseline, 1.0, 7);
PHOTOMETRIC_BENCHMARK(HeightMap, 3.0, 5);
PHOTOMETRIC_BENCHMARK(HeightMapBaseline, 3.0, 5);
PHOTOMETRIC_BENCHMARK(WholeChain, 3.0, 5);
PHOTOMETRIC_BENCHMARK(ColourCorrection, 0.5, 7);
PHOTOMETRIC_BENCHMARK(ColourCorrectionPerChannel, 1.0, 7);
