// Outer contours of a binary image with per-contour statistics, a label image and contour filters.
#pragma once

#include <memory>
#include <tuple>
#include <vector>

#include <opencv2/core.hpp>

namespace visionmath {

// One outer contour and its statistics; a plain value.
struct ContourStats {
    int index = 0;  // 1 for the first contour of a list; its value in the label image
    std::vector<cv::Point> contour;
    cv::Rect boundingRect;
    std::vector<std::tuple<int, int, int>> rowSpans;     // (y, smallest x, largest x), rows with a point
    std::vector<std::tuple<int, int, int>> columnSpans;  // (x, smallest y, largest y), columns with a point
};

// Decides whether a contour is kept.
class ContourFilter {
public:
    virtual ~ContourFilter() = default;
    virtual bool Evaluate(const ContourStats& stats) const = 0;
};

// Keeps contours whose bounding rectangle lies within the given sizes (bounds inclusive).
class DimensionFilter : public ContourFilter {
public:
    DimensionFilter(int minWidth, int maxWidth, int minHeight, int maxHeight);
    bool Evaluate(const ContourStats& stats) const override;

    const int minWidth;
    const int maxWidth;
    const int minHeight;
    const int maxHeight;
};

// The outer contours of a binary image (every non-zero pixel is foreground), reduced by filters.
// Owned by one caller on one thread; keeps no reference to its input.
class ContourProcessor {
public:
    // Throws std::runtime_error for an image that is not CV_8UC1.
    explicit ContourProcessor(std::shared_ptr<cv::Mat> image);

    void ReduceByFilter(const ContourFilter& filter);
    // Drops the contours with these indices and renumbers the rest 1, 2, ...; unknown indices are ignored.
    void RemoveContoursByIndex(const std::vector<int>& indices);

    std::vector<ContourStats> stats;
    cv::Mat labels;  // CV_16UC1: 0, or the index of the contour whose filled area covers the pixel
};

}  // namespace visionmath
