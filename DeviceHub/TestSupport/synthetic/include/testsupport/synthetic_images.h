// Synthetic profile-camera images with known geometry: laser lines and the pin target under a camera model.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <opencv2/core.hpp>

namespace testsupport {

// How a bright line is drawn: a Gaussian cross-section of the given sigma (pixels) and peak height over a
// flat background, plus optional Gaussian pixel noise (fixed seed, so images repeat).
struct LineStyle {
    double sigma = 1.5;
    double amplitude = 200.0;
    double background = 8.0;
    double noise = 0.0;
    std::uint64_t seed = 1;
};

// 8-bit image with one laser line: in column x its cross-section along the column is centred at
// centreRow(x) (sub-pixel).
cv::Mat RenderLaserLine(cv::Size size, const std::function<double(int)>& centreRow, const LineStyle& style);

// 8-bit image of polylines in pixel coordinates, each pixel lit by its distance to the nearest segment.
cv::Mat RenderPolylines(cv::Size size, const std::vector<std::vector<cv::Point2d>>& lines, const LineStyle& style);

// A pinhole camera with lens distortion; projection is cv::projectPoints.
struct SyntheticCamera {
    cv::Matx33d cameraMatrix;
    cv::Vec<double, 5> distCoeffs;  // k1, k2, p1, p2, k3
    cv::Vec3d rvec;                 // world into camera frame
    cv::Vec3d tvec;

    std::vector<cv::Point2d> Project(const std::vector<cv::Point3d>& world) const;
    // Camera at distance d from the world point centre, looking at it down the world z axis tilted by tilt
    // radians about the world x axis and rolled by roll radians. imageDownIsMinusY: the image's downward
    // direction is about -y of the world (else +y); the image's top edge is always the nearer side.
    static SyntheticCamera Oblique(const cv::Matx33d& cameraMatrix, const cv::Vec<double, 5>& distCoeffs,
                                   const cv::Point3d& centre, double d, double tilt, double roll,
                                   bool imageDownIsMinusY);
};

// Image size of the synthetic profile cameras.
inline const cv::Size kProfileImageSize(1920, 1200);

// An oblique camera that sees pin target index (1920 x 1200) the way profile camera index sees its target:
// camera 0 with the laser line bending upwards over the pins, camera 1 downwards; both share one lens, and
// both see the pins left to right in target order.
SyntheticCamera ProfileCamera(int index);

// The station's two 9-pin calibration targets: 9 x 3 CV_32F, one pin (x, y, 0) per row in millimetres.
cv::Mat PinTarget(int index);

// Shape of the laser line over one pin, in target units: a peak with its apex on the pin whose flanks drop
// by height over halfBase on each side, then run flat for arm.
struct PinShape {
    double halfBase = 7.8;
    double height = 6.0;
    double arm = 4.0;
};

// The laser line over every pin of a target as world polylines on z = 0, sampled every step.
std::vector<std::vector<cv::Point3d>> PinTargetProfile(const cv::Mat& target, const PinShape& shape, double step);

// The target's laser line as the camera sees it.
cv::Mat RenderPinTarget(const SyntheticCamera& camera, const cv::Mat& target, const PinShape& shape, cv::Size size,
                        const LineStyle& style);

}  // namespace testsupport
