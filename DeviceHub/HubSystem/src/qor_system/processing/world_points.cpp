// Pixels to world points on the target plane.
#include "hubsystem/qor_system/processing/world_points.h"

namespace veredodiz {

std::vector<cv::Point2f> ToWorldPoints(visionmath::CameraCalibration calibration, std::vector<cv::Point2f> pixels) {
    std::vector<cv::Point2f> world;
    world.reserve(pixels.size());
    for (const cv::Point2f& p : pixels) {
        const cv::Point2d w = calibration.TransformPoint(p);
        world.emplace_back(static_cast<float>(w.x), static_cast<float>(w.y));
    }
    return world;
}

}  // namespace veredodiz
