// Pin points of the calibration target: tips of the laser line over the pins, to sub-pixel precision.
#pragma once

#include <memory>
#include <vector>

#include <opencv2/core.hpp>

namespace veredodiz {

// The pin points found on one profile image of the target, with the flank regions used for the fits.
// A plain value; the image is only read. Hub thread.
class PinPoints {
public:
    // Extracts the pins of an 8-bit single-channel image. tipsUp: the laser line bends upwards over a pin
    // (the tip is the top row of the gap below it); false: it bends downwards.
    PinPoints(std::shared_ptr<cv::Mat> image, bool tipsUp);
    // Points given directly (no extraction); both region lists stay empty.
    explicit PinPoints(std::vector<cv::Point2f> points);
    PinPoints(const PinPoints& other) = default;
    PinPoints& operator=(const PinPoints& other) = default;

    // N x 2 CV_32F matrix, row i = (x, y) of points[i]; empty for no point.
    std::shared_ptr<cv::Mat> getPointsMatrix() const;

    std::vector<cv::Point2f> points;  // sorted by increasing x
    std::vector<cv::Rect> leftRects;  // one per gap that lay inside the image, in contour order
    std::vector<cv::Rect> rightRects;
};

// Flank fit of the pin extraction.
class PinFit {
public:
    // Line (vx, vy, x0, y0) through the intensity-weighted centre row of every column x .. x + width
    // (both included) of region, over rows y .. y + height - 1; the region is clipped to the image.
    // Throws std::runtime_error "No valid points for fitting a line." when no column holds a value.
    static cv::Vec4f FittLine(cv::Rect region, const cv::Mat& lineImage);
};

}  // namespace veredodiz
