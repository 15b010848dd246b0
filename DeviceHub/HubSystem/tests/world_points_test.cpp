// World points: from a rendered laser line through pin-target calibration to the target plane.
#include <cmath>

#include <gtest/gtest.h>

#include "hubsystem/qor_system/models/profile_model.h"
#include "hubsystem/qor_system/processing/world_points.h"
#include "testsupport/synthetic_images.h"

using testsupport::LineStyle;

namespace {

double Profile(double x) { return 50 + 0.1 * x + 8 * std::sin(x / 30); }

TEST(ToWorldPoints, EmptyInputGivesEmptyOutput) {
    visionmath::CameraCalibration c;
    EXPECT_TRUE(veredodiz::ToWorldPoints(c, {}).empty());
}

TEST(ToWorldPoints, RasterPointsOfACalibratedCameraLieOnTheWorldProfile) {
    // Pins as the cameras see them, then the station's calibration: four views of the own target and one
    // of the partner camera's.
    std::vector<cv::Mat> pins;
    for (const int k : {0, 1}) {
        const cv::Mat image = testsupport::RenderPinTarget(testsupport::ProfileCamera(k), testsupport::PinTarget(k),
                                                           {}, testsupport::kProfileImageSize, LineStyle{});
        const veredodiz::PinPoints found(std::make_shared<cv::Mat>(image), k == 0);
        ASSERT_EQ(found.points.size(), 9u);
        pins.push_back(*found.getPointsMatrix());
    }
    std::vector<cv::Mat> objects(4, testsupport::PinTarget(0));
    std::vector<cv::Mat> images(4, pins[0]);
    objects.push_back(testsupport::PinTarget(1));
    images.push_back(pins[1]);
    visionmath::CameraCalibration calibration;
    calibration.CalibrateSimple(objects, images, testsupport::kProfileImageSize);

    // A laser profile across the target plane, seen by camera 0.
    std::vector<cv::Point3d> world;
    for (double x = -5; x <= 245; x += 0.05) {
        world.emplace_back(x, Profile(x), 0);
    }
    LineStyle style;
    style.noise = 3;
    const cv::Mat image = testsupport::RenderPolylines(
        testsupport::kProfileImageSize, {testsupport::ProfileCamera(0).Project(world)}, style);
    auto model = std::make_shared<veredodiz::ProfileModel>(
        std::make_shared<devicehub::ImgModel>(std::make_shared<cv::Mat>(image), 1));
    const auto raster = model->ExtractRasterPoints(0.5f);
    ASSERT_GT(raster.size(), 1500u);

    const auto points = veredodiz::ToWorldPoints(calibration, raster);
    ASSERT_EQ(points.size(), raster.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        // The profile's slope is below 0.4, so the vertical distance bounds the true one closely.
        ASSERT_NEAR(points[i].y, Profile(points[i].x), 0.2) << "raster point " << raster[i];
        if (i > 0) {
            ASSERT_GT(points[i].x, points[i - 1].x);  // same order as the raster
        }
    }
}

}  // namespace
