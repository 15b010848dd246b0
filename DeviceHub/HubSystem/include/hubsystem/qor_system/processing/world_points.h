// Pixels of a calibrated profile camera to world points on the target plane.
#pragma once

#include <vector>

#include <opencv2/core/types.hpp>

#include "visionmath/camera_calibration.h"

namespace veredodiz {

// World (x, y) on the plane z = 0 of every pixel, in the input's order. Any thread.
std::vector<cv::Point2f> ToWorldPoints(visionmath::CameraCalibration calibration, std::vector<cv::Point2f> pixels);

}  // namespace veredodiz
