// Pin points: synthetic pin targets under oblique cameras, orientation, border gaps, flank fits.
#include <gtest/gtest.h>

#include "hubsystem/qor_system/models/pin_points.h"
#include "testsupport/synthetic_images.h"

using testsupport::LineStyle;
using veredodiz::PinFit;
using veredodiz::PinPoints;

namespace {

// Places the pin positions of target k on the z = 0 plane and projects them through camera k,
// giving the expected image points.
std::vector<cv::Point2d> ProjectedPins(int k) {
    const cv::Mat target = testsupport::PinTarget(k);
    std::vector<cv::Point3d> world;
    for (int i = 0; i < target.rows; ++i) {
        world.emplace_back(target.at<float>(i, 0), target.at<float>(i, 1), 0.0);
    }
    return testsupport::ProfileCamera(k).Project(world);
}

std::shared_ptr<cv::Mat> TargetImage(int k, double noise) {
    LineStyle style;
    style.noise = noise;
    // A seed per camera keeps the noise, and so the result, the same on every run.
    style.seed = 11 + k;
    return std::make_shared<cv::Mat>(testsupport::RenderPinTarget(
        testsupport::ProfileCamera(k), testsupport::PinTarget(k), {}, testsupport::kProfileImageSize, style));
}

TEST(PinPoints, FindsThePinsOfBothSyntheticCameras) {
    struct Case {
        int camera;
        double noise;
    };
    // Covers both cameras, with and without noise of strength 4.
    for (const Case& c : {Case{0, 0.0}, Case{1, 0.0}, Case{0, 4.0}, Case{1, 4.0}}) {
        SCOPED_TRACE(::testing::Message() << "camera " << c.camera << " noise " << c.noise);
        // The flag is true for camera 0 and false for camera 1; the next test shows that the other
        // value finds nothing.
        const PinPoints pins(TargetImage(c.camera, c.noise), c.camera == 0);
        const auto expected = ProjectedPins(c.camera);  // in target order, which is left to right here
        ASSERT_EQ(pins.points.size(), expected.size());
        EXPECT_EQ(pins.leftRects.size(), expected.size());
        EXPECT_EQ(pins.rightRects.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            // Each pin must lie within 0.3 pixels of its projection, and the pins must run
            // strictly from left to right.
            EXPECT_LE(cv::norm(cv::Point2d(pins.points[i]) - expected[i]), 0.3) << "pin " << i + 1;
            if (i > 0) {
                EXPECT_LT(pins.points[i - 1].x, pins.points[i].x);
            }
        }
    }
}

TEST(PinPoints, WrongOrientationFindsNoPin) {
    for (const int k : {0, 1}) {
        SCOPED_TRACE(k);
        // Swapping the orientation flag yields no pins at all.
        const PinPoints pins(TargetImage(k, 0.0), k != 0);
        EXPECT_TRUE(pins.points.empty());
    }
}

TEST(PinPoints, BlackImageGivesEmptyLists) {
    const PinPoints pins(std::make_shared<cv::Mat>(cv::Mat::zeros(300, 400, CV_8UC1)), true);
    EXPECT_TRUE(pins.points.empty());
    EXPECT_TRUE(pins.leftRects.empty());
    EXPECT_TRUE(pins.rightRects.empty());
}

TEST(PinPoints, ThreeChannelImageIsRefused) {
    // A three-channel image throws; the other tests pass single-channel images.
    EXPECT_THROW(PinPoints(std::make_shared<cv::Mat>(cv::Mat::zeros(300, 400, CV_8UC3)), true), std::runtime_error);
}

// One peak with its apex at apex: flanks that move left and right pixels per row over 40 rows, then
// flat arms.
cv::Mat SinglePeak(cv::Size size, cv::Point2d apex, double left = 1.5, double right = 1.5) {
    // Five vertices make a 30-pixel flat arm, a flank rising 40 rows to the apex, a flank falling
    // 40 rows and another arm. For apex x 200 and left 1.5, the left flank starts at x 140 and its
    // arm at x 110.
    const std::vector<cv::Point2d> line{{apex.x - 40 * left - 30, apex.y + 40}, {apex.x - 40 * left, apex.y + 40},
                                        apex, {apex.x + 40 * right, apex.y + 40},
                                        {apex.x + 40 * right + 30, apex.y + 40}};
    return testsupport::RenderPolylines(size, {line}, LineStyle{});
}

TEST(PinPoints, GapsWhoseRegionsLeaveTheImageAreSkipped) {
    struct Case {
        const char* name;
        cv::Point2d apex;
        double left;
        double right;
        bool found;
    };
    // "inside" uses a fractional apex to test sub-pixel accuracy. For "near the bottom", the arms
    // lie 40 rows below the apex, at y 210, past the 200-row image. For "near the left", the left
    // flank starts at 38 - 60 = -22.
    const Case cases[] = {
        {"inside", {200.3, 60.6}, 1.5, 1.5, true},
        {"near the top", {200, 4}, 1.5, 1.5, false},
        {"near the bottom", {200, 170}, 1.5, 1.5, false},
        {"near the left", {38, 60}, 1.5, 1.5, false},
        {"upright left flank: tip in the gap's first column", {200, 60}, 0.0, 3.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PinPoints pins(std::make_shared<cv::Mat>(SinglePeak({400, 200}, c.apex, c.left, c.right)), true);
        ASSERT_EQ(pins.points.size(), c.found ? 1u : 0u);
        // Each pin that is found comes with one left rectangle.
        EXPECT_EQ(pins.leftRects.size(), pins.points.size());
        if (c.found) {
            EXPECT_LE(cv::norm(cv::Point2d(pins.points[0]) - c.apex), 0.3);
        }
    }
}

TEST(PinPoints, PointsMatrix) {
    // Points given directly produce no rectangles.
    const PinPoints pins({{1, 2}, {3, 4}, {5, 6.5f}});
    EXPECT_TRUE(pins.leftRects.empty());
    const auto m = pins.getPointsMatrix();
    ASSERT_EQ(m->type(), CV_32FC1);
    // There is one row per point, with x and y in two float columns, so three points give
    // cv::Size(2, 3).
    ASSERT_EQ(m->size(), cv::Size(2, 3));
    EXPECT_EQ(cv::norm(*m, cv::Mat((cv::Mat_<float>(3, 2) << 1, 2, 3, 4, 5, 6.5f)), cv::NORM_INF), 0);
    EXPECT_TRUE(PinPoints(std::vector<cv::Point2f>{}).getPointsMatrix()->empty());
}

TEST(PinFit, FitsTheCentreRowsOfTheRegion) {
    cv::Mat image = cv::Mat::zeros(40, 60, CV_8UC1);
    for (int x = 0; x < 60; ++x) {
        // For odd x, the integer division rounds down, so lighting rows y and y + 1 centres the
        // column exactly on 5 + x / 2. For example, x = 7 lights rows 8 and 9, whose centre is
        // 8.5.
        const int y = 5 + x / 2;  // y = 5 + x / 2, drawn as two-pixel steps with equal weights
        image.at<uchar>(y, x) = 100;
        if (x % 2 == 1) {
            image.at<uchar>(y + 1, x) = 100;
        }
    }
    // The result is read as a direction (vx, vy) followed by a point (x0, y0); the slope is vy /
    // vx, and the point must lie on the drawn line.
    const cv::Vec4f line = PinFit::FittLine({10, 0, 30, 40}, image);
    EXPECT_NEAR(line[1] / line[0], 0.5, 1e-3);
    EXPECT_NEAR(line[3] - (5 + 0.5 * line[2]), 0, 1e-3);
}

TEST(PinFit, RegionIsClippedToTheImage) {
    // The line image is a view of a wider matrix whose next column holds a stray bright pixel; a fit that
    // read one column past the view would be pulled towards it.
    cv::Mat wider = cv::Mat::zeros(20, 60, CV_8UC1);
    wider.row(10).colRange(0, 50).setTo(200);
    wider.at<uchar>(18, 50) = 255;
    // colRange gives a view that shares the wider matrix's memory, so the pixel at column 50 sits
    // just past the view's last column.
    const cv::Mat view = wider.colRange(0, 50);

    struct Case {
        const char* name;
        cv::Rect region;
    };
    const Case cases[] = {
        {"ends one past the right border", {40, 0, 10, 20}},
        {"starts left of the image", {-5, 0, 10, 20}},
        {"rows above and below the image", {20, -10, 10, 40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All three regions reach outside the view, and each must still yield the horizontal line
        // y = 10.
        const cv::Vec4f line = PinFit::FittLine(c.region, view);
        EXPECT_NEAR(line[1], 0.0f, 1e-6);
        EXPECT_NEAR(line[3], 10.0f, 1e-4);
    }
}

TEST(PinFit, NothingToFitIsAnError) {
    cv::Mat image = cv::Mat::zeros(20, 50, CV_8UC1);
    image.row(10).setTo(200);
    // None of these regions holds a lit pixel: one covers rows 0 to 4 only, one has a negative
    // width, one a zero height, and one lies wholly right of the 50-column image.
    for (const cv::Rect r : {cv::Rect(0, 0, 10, 5), cv::Rect(0, 0, -1, 20), cv::Rect(0, 5, 10, 0),
                             cv::Rect(60, 0, 10, 20)}) {
        SCOPED_TRACE(r);
        try {
            PinFit::FittLine(r, image);
            FAIL() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "No valid points for fitting a line.");
        }
    }
}

}  // namespace
