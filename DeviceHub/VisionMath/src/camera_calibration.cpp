// Camera calibration against a planar target and pixel-to-plane mapping.
#include "visionmath/camera_calibration.h"

#include <cfloat>
#include <iostream>
#include <stdexcept>
#include <string>

#include <opencv2/calib3d.hpp>

#include "visionmath/mat_ext.h"

namespace visionmath {

namespace {

// Used by both checks that reject a calibrated value: once before and once after the projection
// matrices are built.
constexpr const char* kUnusableCamera =
    "Calibration gave no usable camera: values not finite or focal length not positive.";

// cv::checkRange with its default bounds returns false when any element is NaN or infinite.
bool IsFinite(const cv::Mat& m) { return cv::checkRange(m); }

// Every failed calibration leaves its line on stderr before it throws.
[[noreturn]] void Fail(const std::string& text) {
    std::cerr << "Error: " << text << std::endl;
    throw std::runtime_error(text);
}

}  // namespace

// An identity camera matrix and zero distortion make UndistortPoint return every pixel unchanged.
// They also make the calibration's starting guess an aspect ratio of 1 with k2 and k3 at zero.
CameraCalibration::CameraCalibration()
    : cameraMatrix(cv::Mat::eye(3, 3, CV_64F)), distCoeffs(cv::Mat::zeros(1, 5, CV_64F)), rvec(0, 0, 0),
      tvec(0, 0, 0) {}

void CameraCalibration::CalibrateSimple(const std::vector<cv::Mat>& objectPoints,
                                        const std::vector<cv::Mat>& imagePoints, const cv::Size& imageSize) {
    // Work on copies so that a failed calibration leaves no half-estimated camera behind.
    cv::Mat k = cameraMatrix.clone();
    cv::Mat d = distCoeffs.clone();
    cv::Vec3d r;
    cv::Vec3d t;
    try {
        cv::Mat rvecs;
        cv::Mat tvecs;
        // CALIB_FIX_ASPECT_RATIO holds fx/fy at the ratio of the current camera matrix, so fy
        // follows fx. FIX_K2 and FIX_K3 keep k2 and k3 at their current values. That leaves fx,
        // the principal point, k1, p1 and p2 to be estimated.
        cv::calibrateCamera(objectPoints, imagePoints, imageSize, k, d, rvecs, tvecs,
                            cv::CALIB_FIX_ASPECT_RATIO | cv::CALIB_FIX_K2 | cv::CALIB_FIX_K3,
                            cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 30, DBL_EPSILON));
        CV_Assert(!rvecs.empty() && !tvecs.empty());
        rvecs.convertTo(rvecs, CV_64F);
        tvecs.convertTo(tvecs, CV_64F);
        // Converting first lets the values be read as doubles whatever depth calibrateCamera
        // returned. Only row 0, the pose of the first view, is kept.
        const double* rp = rvecs.ptr<double>(0);
        const double* tp = tvecs.ptr<double>(0);
        r = cv::Vec3d(rp[0], rp[1], rp[2]);
        t = cv::Vec3d(tp[0], tp[1], tp[2]);
    } catch (const cv::Exception& e) {
        // Fail never returns, so r and t are always set when the checks below run.
        Fail(e.what());
    }
    // Degenerate pins (all equal, collinear, NaN) make calibrateCamera return NaN matrices without an
    // exception; such a camera would turn every pixel into a NaN world point.
    if (!IsFinite(k) || !IsFinite(d) || !IsFinite(cv::Mat(r)) || !IsFinite(cv::Mat(t)) ||
        !(k.at<double>(0, 0) > 0) || !(k.at<double>(1, 1) > 0)) {
        Fail(kUnusableCamera);
    }
    // A fresh value, so that nothing written here can reach storage this value shares with its copies.
    CameraCalibration candidate;
    candidate.cameraMatrix = k;
    candidate.distCoeffs = d;
    candidate.rvec = r;
    candidate.tvec = t;
    try {
        candidate.GenProjectionMatrix();
        candidate.GenInvProjectionMatrix();
    } catch (const cv::Exception& e) {
        Fail(e.what());
    }
    // Nothing is assigned until every check has passed, so on any failure the value is unchanged.
    if (!IsFinite(candidate.projection) || !IsFinite(candidate.invProjection)) Fail(kUnusableCamera);
    *this = candidate;
}

void CameraCalibration::GenProjectionMatrix() {
    cv::Mat r;
    // projection maps a homogeneous target point (X, Y, Z, 1) to (u w, v w, w).
    cv::Rodrigues(rvec, r);
    cv::Mat rt;
    cv::hconcat(r, cv::Mat(tvec), rt);
    projection = cameraMatrix * rt;
}

void CameraCalibration::GenInvProjectionMatrix() {
    cv::Mat r;
    cv::Rodrigues(rvec, r);
    const cv::Mat rInv = r.inv(cv::DECOMP_LU);
    cv::Mat t = cv::Mat::eye(4, 4, CV_64F);
    t.at<double>(0, 3) = -tvec[0];
    t.at<double>(1, 3) = -tvec[1];
    t.at<double>(2, 3) = -tvec[2];
    const cv::Mat kInv = cameraMatrix.inv(cv::DECOMP_LU);
    // Read right to left: K^-1 turns (u d, v d, d) into camera coordinates, the middle matrix
    // subtracts tvec and R^-1 rotates into the target frame. The result is X = R^-1 (K^-1 p - t),
    // which inverts x_cam = R X + t.
    invProjection = MatExt::M3ToM4(rInv) * t * MatExt::M3ToM4(kInv);
}

cv::Point2f CameraCalibration::UndistortPoint(const cv::Point2f& pixel) const {
    const std::vector<cv::Point2f> in{pixel};
    std::vector<cv::Point2f> out;
    // Without a new projection matrix, undistortPoints returns normalised coordinates. Multiplying
    // by K maps them back to pixels with the distortion removed; K's last row is (0, 0, 1), so the
    // third entry is 1 and no division is needed.
    cv::undistortPoints(in, out, cameraMatrix, distCoeffs);
    const cv::Mat p = cameraMatrix * (cv::Mat_<double>(3, 1) << out[0].x, out[0].y, 1.0);
    return cv::Point2f(static_cast<float>(p.at<double>(0)), static_cast<float>(p.at<double>(1)));
}

cv::Vec6d CameraCalibration::PointLine(const cv::Point2d& u) const {
    // Depths 1 and 2 give two points on the same viewing ray. The first is the origin and their
    // difference is the direction.
    const cv::Mat x1 = invProjection * (cv::Mat_<double>(4, 1) << u.x, u.y, 1.0, 1.0);
    const cv::Mat x2 = invProjection * (cv::Mat_<double>(4, 1) << 2 * u.x, 2 * u.y, 2.0, 1.0);
    const double* a = x1.ptr<double>();
    const double* b = x2.ptr<double>();
    return cv::Vec6d(a[0], a[1], a[2], b[0] - a[0], b[1] - a[1], b[2] - a[2]);
}

cv::Point2d CameraCalibration::TransformPoint(const cv::Point2f& pixel) const {
    const cv::Point2f u = UndistortPoint(pixel);
    const cv::Vec6d ray = PointLine(cv::Point2d(u.x, u.y));
    // s solves z + s dz = 0, moving along the ray to the plane z = 0; for example, origin z = 5
    // and dz = -2 give s = 2.5.
    const double s = -ray[2] / ray[5];
    return cv::Point2d(ray[0] + s * ray[3], ray[1] + s * ray[4]);
}

}  // namespace visionmath
