// Calibration of one profile camera against a planar target and the mapping of pixels to the target plane.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace visionmath {

// Camera matrix, lens distortion, the target's pose in the first calibration view and the projection
// matrices derived from them. Copied by value; copies share matrix storage, so a value is filled once,
// right after construction, and only read afterwards. Not shared between threads while it is calibrated.
class CameraCalibration {
public:
    CameraCalibration();

    // Calibrates from one object-point matrix (N x 3 CV_32F) and one image-point matrix (N x 2 CV_32F) per
    // view. On an OpenCV failure, or a result with a value that is not finite or a focal length that is not
    // positive, writes "Error: " and the text to stderr and throws std::runtime_error with the text; the
    // value is then left as it was.
    void CalibrateSimple(const std::vector<cv::Mat>& objectPoints, const std::vector<cv::Mat>& imagePoints,
                         const cv::Size& imageSize);
    void GenProjectionMatrix();
    void GenInvProjectionMatrix();

    cv::Point2f UndistortPoint(const cv::Point2f& pixel) const;
    // Viewing ray of an undistorted pixel in world coordinates: origin (x, y, z), then direction (x, y, z).
    cv::Vec6d PointLine(const cv::Point2d& undistorted) const;
    // World (x, y) on the target plane z = 0 seen at a pixel.
    cv::Point2d TransformPoint(const cv::Point2f& pixel) const;

    cv::Mat cameraMatrix;  // 3 x 3 CV_64F
    cv::Mat distCoeffs;    // 1 x 5 CV_64F: k1, k2, p1, p2, k3
    cv::Vec3d rvec;        // target frame into camera frame (Rodrigues), first view
    cv::Vec3d tvec;
    cv::Mat projection;     // 3 x 4 CV_64F: K [R | t]
    cv::Mat invProjection;  // 4 x 4 CV_64F: (u d, v d, d, 1) of an undistorted pixel at depth d to world
};

}  // namespace visionmath
