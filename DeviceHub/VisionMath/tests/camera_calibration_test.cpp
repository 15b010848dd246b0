// Camera calibration from planar pin targets and the mapping of pixels to the target plane.
#include <gtest/gtest.h>

#include <limits>

#include "testsupport/synthetic_images.h"
#include "visionmath/camera_calibration.h"

using testsupport::PinTarget;
using testsupport::ProfileCamera;
using visionmath::CameraCalibration;

namespace {

// Expects a CV_32F target with at least three columns, holding x, y, z in that order.
std::vector<cv::Point3d> WorldPoints(const cv::Mat& target) {
    std::vector<cv::Point3d> w;
    for (int i = 0; i < target.rows; ++i) {
        w.emplace_back(target.at<float>(i, 0), target.at<float>(i, 1), target.at<float>(i, 2));
    }
    return w;
}

// Pixels of a target's pins as camera index sees them, N x 2 CV_32F, with optional pixel noise.
cv::Mat ImagePoints(int index, double noise, cv::RNG& rng) {
    // The true synthetic camera projects the target. Each coordinate then gets independent
    // Gaussian noise with sigma = noise, and noise 0 gives exact pixels.
    const auto pixels = ProfileCamera(index).Project(WorldPoints(PinTarget(index)));
    cv::Mat m(static_cast<int>(pixels.size()), 2, CV_32F);
    for (int i = 0; i < m.rows; ++i) {
        m.at<float>(i, 0) = static_cast<float>(pixels[i].x + rng.gaussian(noise));
        m.at<float>(i, 1) = static_cast<float>(pixels[i].y + rng.gaussian(noise));
    }
    return m;
}

// Calibrates camera k as the station does: four views of its own target and one of its partner's.
CameraCalibration CalibrateLikeTheStation(int k, double noise) {
    // A per-camera seed keeps each run repeatable while giving the two cameras different noise.
    cv::RNG rng(42 + k);
    // Cameras 0 and 1 are each other's partners.
    const int partner = k == 0 ? 1 : 0;
    const cv::Mat own = ImagePoints(k, noise, rng);
    const cv::Mat other = ImagePoints(partner, noise, rng);
    // All four views are the same observation. The vector holds header copies that share one
    // matrix.
    std::vector<cv::Mat> objects(4, PinTarget(k));
    std::vector<cv::Mat> images(4, own);
    objects.push_back(PinTarget(partner));
    images.push_back(other);
    CameraCalibration c;
    c.CalibrateSimple(objects, images, testsupport::kProfileImageSize);
    return c;
}

// Largest distance between plane points over the target's area and their image under the calibration.
double WorstWorldError(const CameraCalibration& c, int k) {
    std::vector<cv::Point3d> grid;
    // The grid runs x 0 .. 240 in steps of 20, which is 13 columns. For camera 0, y runs 15 .. 95
    // (9 rows, 117 points); for camera 1, y runs 5 .. 75 (8 rows, 104 points).
    for (double x = 0; x <= 240; x += 20) {
        for (double y = k == 0 ? 15 : 5; y <= (k == 0 ? 95 : 80); y += 10) {
            grid.emplace_back(x, y, 0);
        }
    }
    const auto pixels = ProfileCamera(k).Project(grid);
    double worst = 0;
    for (std::size_t i = 0; i < grid.size(); ++i) {
        // Pixels come from the true camera and are mapped back with the fitted calibration. Any
        // deviation is therefore calibration error, measured in plane units on z = 0.
        const cv::Point2d w = c.TransformPoint(cv::Point2f(pixels[i]));
        worst = std::max(worst, std::hypot(w.x - grid[i].x, w.y - grid[i].y));
    }
    return worst;
}

TEST(CameraCalibration, DefaultsAreIdentityAndZero) {
    const CameraCalibration c;
    // A default value has an identity camera matrix, five zero distortion coefficients, zero
    // rotation and no projection matrices.
    EXPECT_EQ(cv::norm(c.cameraMatrix, cv::Mat::eye(3, 3, CV_64F), cv::NORM_INF), 0);
    EXPECT_EQ(c.distCoeffs.size(), cv::Size(5, 1));
    EXPECT_EQ(cv::countNonZero(c.distCoeffs), 0);
    EXPECT_EQ(c.rvec, cv::Vec3d(0, 0, 0));
    EXPECT_TRUE(c.projection.empty());
    EXPECT_TRUE(c.invProjection.empty());
}

TEST(CameraCalibration, PixelsMapOntoThePlaneOfAKnownCamera) {
    CameraCalibration c;
    // With zero rotation, f = 1000, principal point (640, 480) and distance 500, one pixel equals
    // 0.5 plane units. Pixel (740, 480) therefore maps to (100 · 0.5, 0) = (50, 0), and (590, 580)
    // maps to (−25, 50).
    c.cameraMatrix = (cv::Mat_<double>(3, 3) << 1000, 0, 640, 0, 1000, 480, 0, 0, 1);
    c.tvec = cv::Vec3d(0, 0, 500);
    c.GenProjectionMatrix();
    c.GenInvProjectionMatrix();

    struct Case {
        cv::Point2f pixel;
        cv::Point2d world;
    };
    for (const Case& t : {Case{{640, 480}, {0, 0}}, Case{{740, 480}, {50, 0}}, Case{{590, 580}, {-25, 50}}}) {
        SCOPED_TRACE(t.pixel);
        const cv::Point2d w = c.TransformPoint(t.pixel);
        EXPECT_NEAR(w.x, t.world.x, 1e-9);
        EXPECT_NEAR(w.y, t.world.y, 1e-9);
        // With all distortion coefficients zero, undistorting must return the pixel unchanged.
        EXPECT_EQ(c.UndistortPoint(t.pixel), t.pixel);
    }
    const cv::Vec6d ray = c.PointLine({740, 480});
    EXPECT_NEAR(ray[2], -499, 1e-9);  // depth 1 in front of the camera, which sits at z = -500
    // The direction's x over z slope must be (740 − 640) / 1000 = 0.1.
    EXPECT_NEAR(ray[3] / ray[5], 0.1, 1e-12);
    // Projecting the world point (50, 0, 0) must give back pixel x = 740. This shows that the
    // forward matrix agrees with TransformPoint.
    const cv::Mat p = c.projection * (cv::Mat_<double>(4, 1) << 50, 0, 0, 1);
    EXPECT_NEAR(p.at<double>(0) / p.at<double>(2), 740, 1e-9);
}

TEST(CameraCalibration, RecoversTheSyntheticCameras) {
    for (const int k : {0, 1}) {
        SCOPED_TRACE(k);
        const CameraCalibration c = CalibrateLikeTheStation(k, 0.0);
        const cv::Matx33d truth = ProfileCamera(k).cameraMatrix;
        // Tolerances are half a pixel for the focal length and principal point, and 1e-3 for the
        // first distortion coefficient.
        EXPECT_NEAR(c.cameraMatrix.at<double>(0, 0), truth(0, 0), 0.5);
        EXPECT_NEAR(c.cameraMatrix.at<double>(0, 2), truth(0, 2), 0.5);
        EXPECT_NEAR(c.cameraMatrix.at<double>(1, 2), truth(1, 2), 0.5);
        EXPECT_NEAR(c.distCoeffs.at<double>(0), ProfileCamera(k).distCoeffs[0], 1e-3);
        EXPECT_NEAR(cv::norm(c.rvec - ProfileCamera(k).rvec), 0, 1e-4);
        EXPECT_NEAR(cv::norm(c.tvec - ProfileCamera(k).tvec), 0, 1e-2);
        EXPECT_LE(WorstWorldError(c, k), 1e-3);
    }
}

TEST(CameraCalibration, PixelNoiseKeepsWorldPointsWithinTolerance) {
    for (const int k : {0, 1}) {
        SCOPED_TRACE(k);
        // With 0.1 px noise, every grid point must still land within 0.2 plane units.
        EXPECT_LE(WorstWorldError(CalibrateLikeTheStation(k, 0.1), k), 0.2);
    }
}

TEST(CameraCalibration, FailedCalibrationThrowsAndKeepsTheValue) {
    struct Case {
        const char* name;
        std::vector<cv::Mat> objects;
        std::vector<cv::Mat> images;
    };
    const cv::Mat target = PinTarget(0);
    // The cases are empty input, an object and image list of different lengths, and two points per
    // view.
    const Case cases[] = {
        {"no views", {}, {}},
        {"lengths differ", {target}, {cv::Mat::zeros(8, 2, CV_32F)}},
        {"too few points", {target.rowRange(0, 2)}, {cv::Mat::zeros(2, 2, CV_32F)}},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        CameraCalibration c;
        ::testing::internal::CaptureStderr();
        EXPECT_THROW(c.CalibrateSimple(t.objects, t.images, testsupport::kProfileImageSize), std::runtime_error);
        const std::string err = ::testing::internal::GetCapturedStderr();
        // rfind from position 0 is a prefix test: the message must start with "Error: " and end
        // with a newline.
        EXPECT_EQ(err.rfind("Error: ", 0), 0u) << err;
        EXPECT_EQ(err.back(), '\n');
        // No identity calibration is left behind that would map every pixel to the origin.
        EXPECT_TRUE(c.projection.empty());
        EXPECT_EQ(cv::norm(c.cameraMatrix, cv::Mat::eye(3, 3, CV_64F), cv::NORM_INF), 0);
        EXPECT_EQ(c.rvec, cv::Vec3d(0, 0, 0));
    }
}

// Deep copies, so that a later write into shared storage would show.
struct Snapshot {
    // cv::Mat copies share pixel data, so clone() is used to hold values that a later in-place
    // write cannot change.
    explicit Snapshot(const CameraCalibration& c)
        : k(c.cameraMatrix.clone()), d(c.distCoeffs.clone()), r(c.rvec), t(c.tvec), p(c.projection.clone()),
          ip(c.invProjection.clone()) {}
    void ExpectSameAs(const CameraCalibration& c) const {
        EXPECT_EQ(cv::norm(k, c.cameraMatrix, cv::NORM_INF), 0);
        EXPECT_EQ(cv::norm(d, c.distCoeffs, cv::NORM_INF), 0);
        EXPECT_EQ(r, c.rvec);
        EXPECT_EQ(t, c.tvec);
        EXPECT_EQ(cv::norm(p, c.projection, cv::NORM_INF), 0);
        EXPECT_EQ(cv::norm(ip, c.invProjection, cv::NORM_INF), 0);
    }
    cv::Mat k, d;
    cv::Vec3d r, t;
    cv::Mat p, ip;
};

// Degenerate pins make OpenCV return NaN matrices without an exception; they must fail like any other
// calibration failure instead of mapping every pixel to NaN.
TEST(CameraCalibration, DegeneratePinsFailAndKeepTheCalibration) {
    const cv::Mat target = PinTarget(0);
    // Nine points on the line y = 600, with x running 100 .. 1300 in steps of 150.
    cv::Mat collinear(9, 2, CV_32F);
    for (int i = 0; i < 9; ++i) {
        collinear.at<float>(i, 0) = 100.0f + 150.0f * static_cast<float>(i);
        collinear.at<float>(i, 1) = 600.0f;
    }
    cv::RNG rng(7);
    cv::Mat withNaN = ImagePoints(0, 0.0, rng);
    // Only point 4's y coordinate is NaN; every other pixel stays exact.
    withNaN.at<float>(4, 1) = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        cv::Mat pixels;
    };
    const Case cases[] = {
        {"nine (0, 0) points", cv::Mat::zeros(9, 2, CV_32F)},
        {"collinear points", collinear},
        {"one NaN point", withNaN},
        {"all NaN points", cv::Mat(9, 2, CV_32F, cv::Scalar(std::numeric_limits<float>::quiet_NaN()))},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        CameraCalibration c = CalibrateLikeTheStation(0, 0.0);
        // Checking both c and this copy after the failure shows the failed call wrote nothing into
        // storage the two share.
        const CameraCalibration handedOut = c;  // shares matrix storage with c, as the device's copies do
        const Snapshot before(c);
        ::testing::internal::CaptureStderr();
        EXPECT_THROW(c.CalibrateSimple(std::vector<cv::Mat>(5, target), std::vector<cv::Mat>(5, t.pixels),
                                       testsupport::kProfileImageSize),
                     std::runtime_error);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.rfind("Error: ", 0), 0u) << err;
        before.ExpectSameAs(c);
        before.ExpectSameAs(handedOut);
        // The earlier calibration must still map the plane to within 1e-3 after the failure.
        EXPECT_LE(WorstWorldError(c, 0), 1e-3);
    }
}

TEST(CameraCalibration, RecalibrationLeavesHandedOutCopiesUnchanged) {
    CameraCalibration c = CalibrateLikeTheStation(0, 0.0);
    const CameraCalibration handedOut = c;
    const Snapshot before(c);
    std::vector<cv::Mat> objects(5, PinTarget(1));
    cv::RNG rng(3);
    std::vector<cv::Mat> images(5, ImagePoints(1, 0.0, rng));
    // Recalibrating with camera 1's target must change c. The copy taken beforehand must stay
    // equal to the snapshot, so new results cannot be written into the old matrices.
    c.CalibrateSimple(objects, images, testsupport::kProfileImageSize);
    EXPECT_GT(cv::norm(c.cameraMatrix, before.k, cv::NORM_INF), 0);
    before.ExpectSameAs(handedOut);
}

TEST(CameraCalibration, FreshValueCannotMapPixels) {
    const CameraCalibration c;
    // A default value has no inverse projection, so mapping a pixel raises an OpenCV exception.
    EXPECT_THROW(c.TransformPoint({1, 1}), cv::Exception);
}

}  // namespace
