// Raster points of a 1920 x 1200 laser-line image beside a plain-OpenCV pass doing the same core work.
#include <cmath>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "hubsystem/qor_system/models/profile_model.h"
#include "testsupport/synthetic_images.h"

// Each runs on one and on two threads: a profile request extracts both cameras' points at once. Target: the
// raster points take at most 1.5 times the baseline. Each reports the median of ten repetitions; on a busy
// machine add --benchmark_enable_random_interleaving=true so that both see the same load.

namespace {

const cv::Mat& Image() {
    static const cv::Mat image = [] {
        testsupport::LineStyle style;
        style.sigma = 2.0;
        style.amplitude = 180;
        style.background = 10;
        style.noise = 3;
        return testsupport::RenderLaserLine({1920, 1200}, [](int x) { return 600 + 200 * std::sin(x / 300.0); },
                                            style);
    }();
    return image;
}

void BM_RasterPoints(benchmark::State& state) {
    veredodiz::ProfileModel model(std::make_shared<devicehub::ImgModel>(std::make_shared<cv::Mat>(Image()), 1));
    for (auto _ : state) {
        benchmark::DoNotOptimize(model.ExtractRasterPoints(0.5f));
    }
}
BENCHMARK(BM_RasterPoints)->Unit(benchmark::kMicrosecond)->ThreadRange(1, 2)->UseRealTime()->MinTime(0.2)
    ->Repetitions(10)->ReportAggregatesOnly(true);

// Baseline: the same vertical 1 x 7 blur plus the maximum of every column, in the fastest plain-OpenCV form
// found: the lower half of the rows folded onto the upper half with cv::max until one row is left (11 calls
// at 1200 rows). Row-by-row cv::max (1200 small calls) is slower, and cv::reduce with REDUCE_MAX slower still
// (about 1.5 ms for the maximum alone at this size).
void BM_BaselineBlurAndColumnMax(benchmark::State& state) {
    const cv::Mat& image = Image();
    for (auto _ : state) {
        cv::Mat blurred;
        cv::GaussianBlur(image, blurred, cv::Size(1, 7), 0, 0, cv::BORDER_DEFAULT);
        int rows = blurred.rows;
        while (rows > 1) {
            const int half = rows / 2;
            cv::Mat upper = blurred.rowRange(0, half);
            cv::max(upper, blurred.rowRange(rows - half, rows), upper);
            rows -= half;
        }
        benchmark::DoNotOptimize(blurred.data);
    }
}
BENCHMARK(BM_BaselineBlurAndColumnMax)->Unit(benchmark::kMicrosecond)->ThreadRange(1, 2)->UseRealTime()->MinTime(0.2)
    ->Repetitions(10)->ReportAggregatesOnly(true);

}  // namespace
