// Outer contours, their statistics, label images, removal with renumbering and the dimension filter.
#include <algorithm>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "visionmath/contour_processor.h"

using visionmath::ContourProcessor;
using visionmath::ContourStats;
using visionmath::DimensionFilter;

namespace {

// A zero 8-bit single-channel image of w x h, 200 x 100 by default, held in a shared_ptr as the
// processor takes it.
std::shared_ptr<cv::Mat> Blank(int w = 200, int h = 100) { return std::make_shared<cv::Mat>(cv::Mat::zeros(h, w, CV_8UC1)); }

// Labels are 16-bit, so they are read as ushort; at(Point) takes x first.
int LabelAt(const ContourProcessor& p, cv::Point at) { return p.labels.at<ushort>(at); }

TEST(ContourProcessor, FilledRectangleStatistics) {
    auto img = Blank();
    cv::rectangle(*img, cv::Rect(30, 20, 40, 10), cv::Scalar(1), cv::FILLED);  // any non-zero is foreground
    const ContourProcessor p(img);

    ASSERT_EQ(p.stats.size(), 1u);
    const ContourStats& s = p.stats[0];
    EXPECT_EQ(s.index, 1);
    EXPECT_EQ(s.boundingRect, cv::Rect(30, 20, 40, 10));
    ASSERT_EQ(s.rowSpans.size(), 10u);
    ASSERT_EQ(s.columnSpans.size(), 40u);
    // Row spans are (y, first x, last x) with inclusive ends. The 40-pixel-wide rectangle at x =
    // 30 therefore ends at 69.
    EXPECT_EQ(s.rowSpans.front(), std::make_tuple(20, 30, 69));
    EXPECT_EQ(s.rowSpans.back(), std::make_tuple(29, 30, 69));
    // Column spans are (x, top y, bottom y), one for each of the 40 columns.
    EXPECT_EQ(s.columnSpans.front(), std::make_tuple(30, 20, 29));
    EXPECT_EQ(s.columnSpans[5], std::make_tuple(35, 20, 29));  // inner columns: top and bottom edge

    ASSERT_EQ(p.labels.type(), CV_16UC1);
    // 40 · 10 = 400 labelled pixels, all inside the bounding box and all with label 1.
    EXPECT_EQ(cv::countNonZero(p.labels), 400);
    EXPECT_EQ(cv::countNonZero(p.labels(s.boundingRect) == 1), 400);
}

TEST(ContourProcessor, ARingYieldsOnlyItsOuterContour) {
    auto img = Blank();
    cv::rectangle(*img, cv::Rect(10, 10, 50, 50), cv::Scalar(255), cv::FILLED);
    cv::rectangle(*img, cv::Rect(20, 20, 30, 30), cv::Scalar(0), cv::FILLED);
    const ContourProcessor p(img);
    ASSERT_EQ(p.stats.size(), 1u);
    EXPECT_EQ(p.stats[0].boundingRect, cv::Rect(10, 10, 50, 50));
    // The hole at (30, 30) carries the ring's label because the outer contour is painted filled.
    EXPECT_EQ(LabelAt(p, {30, 30}), 1);  // the hole is covered by the filled outer contour
}

TEST(ContourProcessor, RemovalRenumbersAndRepaints) {
    auto img = Blank();
    const cv::Rect rects[] = {{10, 10, 20, 20}, {80, 10, 20, 20}, {150, 10, 20, 20}};
    for (const auto& r : rects) {
        cv::rectangle(*img, r, cv::Scalar(255), cv::FILLED);
    }
    ContourProcessor p(img);
    ASSERT_EQ(p.stats.size(), 3u);

    // Which contour got which number is up to the contour search; remove whatever is number 2.
    const cv::Rect removed = p.stats[1].boundingRect;
    const cv::Rect first = p.stats[0].boundingRect;
    const cv::Rect third = p.stats[2].boundingRect;
    // Index 7 does not exist and is ignored. The former number 3 moves up to 2, and the removed
    // square's pixels go back to 0.
    p.RemoveContoursByIndex({2, 7});

    ASSERT_EQ(p.stats.size(), 2u);
    EXPECT_EQ(p.stats[0].index, 1);
    EXPECT_EQ(p.stats[0].boundingRect, first);
    EXPECT_EQ(p.stats[1].index, 2);
    EXPECT_EQ(p.stats[1].boundingRect, third);
    EXPECT_EQ(LabelAt(p, (first.tl() + first.br()) / 2), 1);
    EXPECT_EQ(LabelAt(p, (third.tl() + third.br()) / 2), 2);
    EXPECT_EQ(LabelAt(p, (removed.tl() + removed.br()) / 2), 0);
}

TEST(ContourProcessor, RemovalKeepsOrderForAnyIndexList) {
    // Twelve squares of distinct sizes, so that every kept entry can be told apart.
    auto img = Blank(400, 100);
    for (int i = 0; i < 12; ++i) {
        // Sizes run 4 .. 15 pixels and rows cycle through y = 10, 35 and 60. The largest square
        // ends at x = 371, inside the 400-pixel width.
        cv::rectangle(*img, cv::Rect(5 + 32 * i, 10 + (i % 3) * 25, 4 + i, 4 + i), cv::Scalar(255), cv::FILLED);
    }
    const ContourProcessor original(img);
    ASSERT_EQ(original.stats.size(), 12u);

    const std::vector<std::vector<int>> lists = {
        {},                        // nothing removed: same list, same labels
        {12, 1, 12, 5},            // unsorted, with a repeat
        {0, -3, 13, 100},          // no such entries
        {2, 4, 6, 8, 10, 12, 99},  // every other one
        {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
    };
    for (const auto& removed : lists) {
        SCOPED_TRACE(::testing::PrintToString(removed));
        // Each list works on a copy, and the expectations are built from original's statistics.
        ContourProcessor p = original;
        p.RemoveContoursByIndex(removed);

        cv::Mat expectedLabels = cv::Mat::zeros(original.labels.size(), CV_16UC1);
        std::vector<cv::Rect> expectedBoxes;
        for (const ContourStats& s : original.stats) {
            if (std::find(removed.begin(), removed.end(), s.index) == removed.end()) {
                expectedBoxes.push_back(s.boundingRect);
                // A filled square equals its bounding box, so painting the box with its new
                // 1-based number reproduces the expected labels.
                cv::rectangle(expectedLabels, s.boundingRect, cv::Scalar(static_cast<int>(expectedBoxes.size())),
                              cv::FILLED);
            }
        }
        ASSERT_EQ(p.stats.size(), expectedBoxes.size());
        for (std::size_t i = 0; i < p.stats.size(); ++i) {
            EXPECT_EQ(p.stats[i].index, static_cast<int>(i) + 1);
            EXPECT_EQ(p.stats[i].boundingRect, expectedBoxes[i]);
            // Each kept entry must still have one row span per pixel row of its square.
            EXPECT_EQ(p.stats[i].rowSpans.size(), static_cast<std::size_t>(expectedBoxes[i].height));
        }
        EXPECT_EQ(cv::norm(p.labels, expectedLabels, cv::NORM_INF), 0.0);
    }
}

TEST(ContourProcessor, ReduceByFilterKeepsWhatTheFilterAccepts) {
    auto img = Blank();
    cv::rectangle(*img, cv::Rect(10, 10, 40, 10), cv::Scalar(255), cv::FILLED);
    cv::rectangle(*img, cv::Rect(100, 10, 10, 10), cv::Scalar(255), cv::FILLED);
    ContourProcessor p(img);
    // The filter bounds are width 32 .. 100 and height 7 .. 35. The 40 x 10 rectangle is kept; the
    // 10 x 10 one is dropped because it is too narrow, and its pixels are cleared.
    p.ReduceByFilter(DimensionFilter(32, 100, 7, 35));
    ASSERT_EQ(p.stats.size(), 1u);
    EXPECT_EQ(p.stats[0].index, 1);
    EXPECT_EQ(p.stats[0].boundingRect.width, 40);
    EXPECT_EQ(LabelAt(p, {20, 15}), 1);
    EXPECT_EQ(LabelAt(p, {105, 15}), 0);
}

TEST(ContourProcessor, EmptyImageAndWrongType) {
    const ContourProcessor empty(Blank());
    EXPECT_TRUE(empty.stats.empty());
    EXPECT_EQ(cv::countNonZero(empty.labels), 0);

    // Colour, 16-bit and float images must all be refused with the same runtime_error message,
    // including zero-filled ones.
    for (const int type : {CV_8UC3, CV_16UC1, CV_32FC1}) {
        SCOPED_TRACE(type);
        try {
            ContourProcessor p(std::make_shared<cv::Mat>(cv::Mat::zeros(10, 10, type)));
            FAIL() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Input image must be a binary image (CV_8UC1).");
        }
    }
}

TEST(DimensionFilter, BoundsAreInclusive) {
    const DimensionFilter f(32, 100, 7, 35);
    struct Case {
        int w;
        int h;
        bool kept;
    };
    // Both limits of each range pass (32, 100, 7 and 35), while one step outside any of them
    // fails.
    const Case cases[] = {{32, 7, true},   {100, 35, true}, {50, 20, true}, {31, 20, false},
                          {101, 20, false}, {50, 6, false},  {50, 36, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << " x " << c.h);
        ContourStats s;
        s.boundingRect = cv::Rect(5, 5, c.w, c.h);
        EXPECT_EQ(f.Evaluate(s), c.kept);
    }
}

}  // namespace
