// Deep copies of profile calibrations, to show that a failed request left them exactly as they were.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "visionmath/camera_calibration.h"

namespace calibration_values {

// Every matrix of every camera's calibration, deep-copied.
inline std::vector<cv::Mat> CalibrationValues(const std::vector<visionmath::CameraCalibration>& calibrations) {
    std::vector<cv::Mat> values;
    for (const auto& c : calibrations) {
        for (const cv::Mat& m : {c.cameraMatrix, c.distCoeffs, cv::Mat(c.rvec), cv::Mat(c.tvec), c.projection,
                                 c.invProjection})
            values.push_back(m.clone());
    }
    return values;
}

// True when both hold the same matrices with the same values.
inline bool SameValues(const std::vector<cv::Mat>& a, const std::vector<cv::Mat>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].size() != b[i].size() || a[i].type() != b[i].type() || cv::norm(a[i], b[i], cv::NORM_INF) != 0)
            return false;
    return true;
}

}  // namespace calibration_values
