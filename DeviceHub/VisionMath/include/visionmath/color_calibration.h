// Finds the 24-patch colour chart in a photo, fits per-channel gains against it and applies them.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

namespace visionmath {

// Per-channel correction in the image's channel order (B, G, R), with the patch colours it came from.
struct ColorCalibration {
    std::array<double, 3> gain{1.0, 1.0, 1.0};
    std::array<double, 3> offset{0.0, 0.0, 0.0};
    std::vector<cv::Vec3b> measuredPatchColors;
    std::vector<cv::Vec3b> referencePatchColors;
};

// Stateless chart operations; every one may run on any thread at the same time as the others.
class ColorGridCalibration {
public:
    static constexpr int kColumns = 6;
    static constexpr int kRows = 4;
    static constexpr int kPatches = kColumns * kRows;

    static std::optional<cv::RotatedRect> DetectGridRotatedRect(const cv::Mat& image);
    static cv::RotatedRect FindRotatedRectangleFromMask(const cv::Mat& mask);
    static cv::RotatedRect ShrinkAlongLongAxis(const cv::RotatedRect& rect, float longFraction, float shortFraction);
    static std::optional<ColorCalibration> CalibrateFromGrid(cv::Mat& image, const cv::RotatedRect& rect);
    // The corrected copy; colour images only (CV_8UC3).
    static cv::Mat ApplyCalibration(const cv::Mat& image, const ColorCalibration& calibration);
    static void DrawGridOverlay(cv::Mat& image, const cv::RotatedRect& rect);
    // Reference colours (B, G, R) of the 24 patches, row by row from the top left; the last row is the grey ramp.
    static const std::vector<cv::Vec3d>& ReferenceBgr();
    static cv::Mat ToBgrCopy(const cv::Mat& image);
    static void BuildOrientedBasis(const cv::RotatedRect& rect, cv::Point2f& longAxis, cv::Point2f& shortAxis,
                                   float& longLength, float& shortLength);
    static cv::Point2f PointOnOrientedRect(const cv::RotatedRect& rect, float u, float v);
    static cv::Mat GetLargestComponent(const cv::Mat& binary);
    static cv::Mat FillHoles(const cv::Mat& mask);
};

}  // namespace visionmath
