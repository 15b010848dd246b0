// A filter pass over many small contours beside a plain-OpenCV pass doing the same core work; the sizes
// show how the pass grows with the number of contours.
#include <benchmark/benchmark.h>

#include <climits>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "visionmath/contour_processor.h"

namespace {

// `count` separate squares on a grid, alternately 2 x 2 and 3 x 3 pixels: a filter for the larger ones
// rejects every other contour.
std::shared_ptr<cv::Mat> Squares(int count) {
    constexpr int kPitch = 6;
    constexpr int kColumns = 300;
    const int rows = (count + kColumns - 1) / kColumns;
    auto image = std::make_shared<cv::Mat>(cv::Mat::zeros(rows * kPitch, kColumns * kPitch, CV_8UC1));
    for (int i = 0; i < count; ++i) {
        const int side = i % 2 == 0 ? 2 : 3;
        cv::rectangle(*image, cv::Rect((i % kColumns) * kPitch, (i / kColumns) * kPitch, side, side),
                      cv::Scalar(255), cv::FILLED);
    }
    return image;
}

void ContourFilterPass(benchmark::State& state) {
    const auto image = Squares(static_cast<int>(state.range(0)));
    const visionmath::DimensionFilter larger(3, 3, 3, 3);
    for (auto _ : state) {
        state.PauseTiming();
        auto contours = std::make_unique<visionmath::ContourProcessor>(image);
        state.ResumeTiming();
        contours->ReduceByFilter(larger);
        benchmark::DoNotOptimize(contours->labels.data);
        state.PauseTiming();
        contours.reset();
        state.ResumeTiming();
    }
    state.SetComplexityN(state.range(0));
}

// Baseline: judge every contour's bounding rectangle and paint the kept ones, numbered, into a fresh
// label image.
void ContourFilterPassBaseline(benchmark::State& state) {
    const auto image = Squares(static_cast<int>(state.range(0)));
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(*image, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    for (auto _ : state) {
        cv::Mat labels = cv::Mat::zeros(image->size(), CV_16UC1);
        int k = 1;
        for (std::size_t i = 0; i < contours.size(); ++i) {
            const cv::Rect box = cv::boundingRect(contours[i]);
            if (box.width == 3 && box.height == 3) {
                // A list of this one contour: drawContours walks its whole list on every call.
                cv::drawContours(labels, std::vector<cv::Mat>{cv::Mat(contours[i], false)}, -1, cv::Scalar(k++),
                                 cv::FILLED, cv::LINE_8, cv::noArray(), INT_MAX);
            }
        }
        benchmark::DoNotOptimize(labels.data);
    }
    state.SetComplexityN(state.range(0));
}

}  // namespace

// Medians of five repetitions; the fitted complexity shows whether a pass grows linearly.
BENCHMARK(ContourFilterPass)->Arg(9000)->Arg(18000)->Arg(36000)->Arg(64000)->Unit(benchmark::kMillisecond)
    ->UseRealTime()->Complexity(benchmark::oN)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(ContourFilterPassBaseline)->Arg(9000)->Arg(18000)->Arg(36000)->Arg(64000)->Unit(benchmark::kMillisecond)
    ->UseRealTime()->Complexity(benchmark::oN)->Repetitions(5)->ReportAggregatesOnly(true);
