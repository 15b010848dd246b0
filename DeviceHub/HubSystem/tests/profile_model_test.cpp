// Profile model: cut-out clipping, raster points of a synthetic laser line, detection level, centre of mass,
// pin points within a cut-out.
#include <climits>
#include <cmath>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "hubsystem/qor_system/models/profile_model.h"
#include "testsupport/synthetic_images.h"

using testsupport::LineStyle;
using veredodiz::ProfileModel;

namespace {

std::shared_ptr<ProfileModel> Model(const cv::Mat& image, long id = 7) {
    return std::make_shared<ProfileModel>(
        std::make_shared<devicehub::ImgModel>(std::make_shared<cv::Mat>(image), id));
}

LineStyle NoisyLine() {
    LineStyle s;
    s.sigma = 2.0;
    s.amplitude = 180;
    s.background = 10;
    s.noise = 3;
    s.seed = 5;
    return s;
}

double Centre(int x) { return 300.37 + 0.043 * x + 25 * std::sin(x / 97.0); }

TEST(ProfileModel, SharesTheSnapshotAndStartsWithoutCutOut) {
    auto record = std::make_shared<devicehub::ImgModel>(std::make_shared<cv::Mat>(4, 4, CV_8UC1), 42);
    const ProfileModel m(record);
    EXPECT_EQ(m.image, record->image);
    EXPECT_EQ(m.id, 42);
    EXPECT_FALSE(m.cutOutRect.has_value());
}

TEST(ProfileModel, CutOutIsClippedToTheImage) {
    struct Case {
        cv::Rect given;
        cv::Rect stored;
    };
    const Case cases[] = {
        {{100, 50, 200, 80}, {100, 50, 200, 80}},  {{-10, -20, 100, 100}, {0, 0, 90, 80}},
        {{600, 400, 100, 100}, {600, 400, 40, 80}}, {{700, 10, 50, 50}, {0, 0, 0, 0}},
        {{10, 10, 0, 5}, {0, 0, 0, 0}},            {{10, 10, -5, 5}, {0, 0, 0, 0}},
    };
    auto m = Model(cv::Mat::zeros(480, 640, CV_8UC1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        m->SetCutOutRect(c.given);
        ASSERT_TRUE(m->cutOutRect.has_value());
        EXPECT_EQ(*m->cutOutRect, c.stored);
    }
}

TEST(ProfileModel, RasterPointsFindTheLineCentreUnderNoise) {
    const cv::Mat image = testsupport::RenderLaserLine({800, 600}, Centre, NoisyLine());
    const cv::Mat before = image.clone();
    auto m = Model(image);

    const auto points = m->ExtractRasterPoints(0.5f);
    ASSERT_EQ(points.size(), 800u);
    for (int x = 0; x < 800; ++x) {
        ASSERT_EQ(points[x].x, x);
        ASSERT_NEAR(points[x].y, Centre(x), 0.2) << "column " << x;
    }
    EXPECT_EQ(cv::norm(*m->image, before, cv::NORM_INF), 0);  // the shared snapshot is only read
}

TEST(ProfileModel, RasterPointsOfACutOutAreInFullImageCoordinates) {
    const cv::Mat image = testsupport::RenderLaserLine({640, 480}, [](int) { return 60.0; }, NoisyLine());
    auto m = Model(image);
    m->SetCutOutRect({100, 50, 200, 80});

    const auto points = m->ExtractRasterPoints(0.5f);
    ASSERT_EQ(points.size(), 200u);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(points[i].x, 100 + i);
        EXPECT_NEAR(points[i].y, 60.0, 0.2);
    }
}

TEST(ProfileModel, CutOutGivesTheSamePointsAsACroppedImage) {
    // The line lies near the cut-out's top edge, where the smoothing's border handling shows.
    const cv::Mat image = testsupport::RenderLaserLine({640, 480}, Centre, NoisyLine());
    for (const cv::Rect cut : {cv::Rect(50, 297, 300, 100), cv::Rect(500, 250, 300, 70)}) {
        SCOPED_TRACE(cut);
        auto m = Model(image);
        m->SetCutOutRect(cut);
        const cv::Rect clipped = *m->cutOutRect;
        const auto points = m->ExtractRasterPoints(0.3f);
        const auto cropped = Model(image(clipped).clone())->ExtractRasterPoints(0.3f);
        ASSERT_EQ(points.size(), cropped.size());
        ASSERT_FALSE(points.empty());
        for (std::size_t i = 0; i < points.size(); ++i) {
            EXPECT_EQ(points[i], cropped[i] + cv::Point2f(clipped.tl()));
        }
    }
}

TEST(ProfileModel, CutOutOutsideTheImageMeansTheWholeImage) {
    auto m = Model(testsupport::RenderLaserLine({320, 240}, [](int) { return 100.0; }, NoisyLine()));
    m->SetCutOutRect({1000, 1000, 10, 10});
    const auto points = m->ExtractRasterPoints(0.5f);
    ASSERT_EQ(points.size(), 320u);
    EXPECT_NEAR(points[10].y, 100.0, 0.2);
}

// Raster points the plain way: smooth a copy, then search every column on its own.
std::vector<cv::Point2f> ColumnByColumnRasterPoints(const cv::Mat& image, float sensitivity) {
    cv::Mat work = image.clone();
    cv::GaussianBlur(work, work, cv::Size(1, 7), 0, 0, cv::BORDER_DEFAULT);
    const double level = ((1.0f - sensitivity) * 0.45f + 0.05f) * 255.0f;
    std::vector<cv::Point2f> points;
    for (int n = 0; n < work.cols; ++n) {
        double top = 0;
        cv::Point at;
        cv::minMaxLoc(work.col(n), nullptr, &top, nullptr, &at);
        if (!(top > level)) continue;
        int sum = 0, sumRow = 0;
        for (int r = std::max(at.y - 7, 0); r <= std::min(at.y + 7, work.rows - 1); ++r) {
            sum += work.at<uchar>(r, n);
            sumRow += work.at<uchar>(r, n) * r;
        }
        points.emplace_back(static_cast<float>(n), sum == 0 ? at.y : static_cast<float>(sumRow) / sum);
    }
    return points;
}

TEST(ProfileModel, RasterPointsTakeTheFirstOfEqualMaxima) {
    // Each column holds two bright bands; the rows are long enough that the bands fall into different
    // parts of the column (the search may split a tall column). Equal bands: the upper one wins.
    cv::Mat image(700, 0, CV_8UC1);
    const int uppers[] = {0, 3, 250, 252, 253, 256, 400, 505, 509};
    const int lowers[] = {30, 256, 260, 512, 515, 600, 690};
    for (const int upper : uppers) {
        for (const int lower : lowers) {
            if (lower <= upper + 10) continue;
            for (const int brighter : {0, 1}) {
                cv::Mat column(700, 1, CV_8UC1, cv::Scalar(5));
                column.rowRange(upper, upper + 9).setTo(200);
                column.rowRange(lower, std::min(lower + 9, 700)).setTo(200 + brighter);
                cv::hconcat(image, column, image);
            }
        }
    }
    cv::Mat noise(700, 40, CV_8UC1);
    cv::RNG(11).fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::hconcat(image, noise, image);

    const auto points = Model(image)->ExtractRasterPoints(0.5f);
    const auto expected = ColumnByColumnRasterPoints(image, 0.5f);
    ASSERT_EQ(points.size(), expected.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        ASSERT_EQ(points[i], expected[i]) << "point " << i;
    }
}

TEST(ProfileModel, DetectionLevelFollowsTheSensitivity) {
    // Column n is uniformly n bright, so it yields a point exactly when n exceeds the level, at row 3.5:
    // the maximum is the first row, and the mass window covers rows 0 .. 7.
    cv::Mat image(20, 256, CV_8UC1);
    for (int n = 0; n < 256; ++n) {
        image.col(n).setTo(n);
    }
    struct Case {
        float sensitivity;
        int firstColumn;  // first column above the level
    };
    const Case cases[] = {
        {0.0f, 128},  // 127.5
        {0.25f, 99},  // 98.8125
        {0.5f, 71},   // 70.125
        {0.75f, 42},  // 41.4375
        {1.0f, 13},   // 12.75
        {-0.2f, 151}, // 150.45: outside 0 .. 1 the line is extrapolated
        {1.5f, 0},    // negative: every column, even a black one
    };
    auto m = Model(image);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sensitivity);
        const auto points = m->ExtractRasterPoints(c.sensitivity);
        ASSERT_EQ(points.size(), static_cast<std::size_t>(256 - c.firstColumn));
        EXPECT_EQ(points.front().x, c.firstColumn);
        for (const auto& p : points) {
            ASSERT_EQ(p.y, p.x == 0 ? 0.0f : 3.5f) << "column " << p.x;  // a black column has no mass
        }
    }
}

TEST(ProfileModel, ComputeCenterOfMass1D) {
    cv::Mat wide = cv::Mat::zeros(20, 3, CV_8UC1);
    cv::Mat column = wide.col(1);  // a view with a row step wider than one byte
    column.at<uchar>(0) = 40;
    column.at<uchar>(1) = 40;
    column.at<uchar>(5) = 10;
    column.at<uchar>(6) = 30;
    column.at<uchar>(7) = 10;
    column.at<uchar>(18) = 10;
    column.at<uchar>(19) = 30;
    wide.col(0).setTo(255);
    wide.col(2).setTo(255);

    struct Case {
        const char* name;
        int centre;
        int radius;
        float expected;
    };
    const Case cases[] = {
        {"symmetric peak", 6, 2, 6.0f},
        {"one-sided window", 5, 1, (5 * 10 + 6 * 30) / 40.0f},
        {"radius 0", 5, 0, 5.0f},
        {"window cut at the top", 1, 3, 0.5f},
        {"window cut at the bottom", 19, 7, (18 * 10 + 19 * 30) / 40.0f},
        {"window over nothing", 12, 2, 12.0f},
        {"negative centre", -1, 7, -1.0f},
        {"centre below the column", 20, 7, 20.0f},
        {"negative radius", 6, -1, 6.0f},
        // A radius past the column covers the whole column; centre + radius must not overflow.
        {"largest radius", 5, INT_MAX, 1090 / 170.0f},
        {"largest radius from the last row", 19, INT_MAX, 1090 / 170.0f},
        {"largest negative radius", 5, INT_MIN, 5.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FLOAT_EQ(ProfileModel::ComputeCenterOfMass1D(column, c.centre, c.radius), c.expected);
    }
    EXPECT_EQ(ProfileModel::ComputeCenterOfMass1D(wide, 6, 2), 6.0f);  // not one column

    // A tall bright column: the weighted sum of its rows exceeds 32 bits.
    const cv::Mat tall(6000, 1, CV_8UC1, cv::Scalar(255));
    EXPECT_NEAR(ProfileModel::ComputeCenterOfMass1D(tall, 5, INT_MAX), 2999.5f, 1e-3);
}

TEST(ProfileModel, PinPointsSeeOnlyTheCutOut) {
    const auto camera = testsupport::ProfileCamera(0);
    const cv::Mat image = testsupport::RenderPinTarget(camera, testsupport::PinTarget(0), {},
                                                       testsupport::kProfileImageSize, LineStyle{});
    const cv::Mat before = image.clone();
    auto m = Model(image);
    EXPECT_EQ(m->ExtractPinPoints(true).points.size(), 9u);

    // The left part of the image holds the first four pins.
    m->SetCutOutRect({0, 0, 840, 1200});
    const auto left = m->ExtractPinPoints(true);
    ASSERT_EQ(left.points.size(), 4u);
    EXPECT_LT(left.points.back().x, 840);

    m->SetCutOutRect({5000, 0, 10, 10});
    const auto none = m->ExtractPinPoints(true);
    EXPECT_TRUE(none.points.empty());
    EXPECT_TRUE(none.leftRects.empty());
    EXPECT_EQ(cv::norm(*m->image, before, cv::NORM_INF), 0);
}

}  // namespace
