// Tests of colour-chart detection, calibration, correction and drawing on rendered charts.
#include "visionmath/color_calibration.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "testsupport/synthetic_photo.h"

namespace {

using visionmath::ColorCalibration;
using visionmath::ColorGridCalibration;

// Illumination of every chart scene: a blue x 0.8, red x 1.2 cast under a dimmer light (x 0.8), so that
// no patch clips and the fitted gains must be the inverse of the whole factor.
const cv::Vec3d kCast(0.8 * 0.8, 1.0 * 0.8, 1.2 * 0.8);

// Renders the scene and detects the chart's rotated rectangle, returning no value if none is
// found. The rectangle is then shrunk by 17% along its long axis and 5.5% along its short axis
// before sampling.
std::optional<ColorCalibration> CalibrateScene(const synthetic::ChartScene& scene) {
    cv::Mat image = synthetic::RenderColorChart(scene);
    const auto rect = ColorGridCalibration::DetectGridRotatedRect(image);
    if (!rect) return std::nullopt;
    return ColorGridCalibration::CalibrateFromGrid(image, ColorGridCalibration::ShrinkAlongLongAxis(*rect, 0.17F, 0.055F));
}

// A blackPatch of −1 means no patch is dropped from the chart.
struct ChartCase {
    const char* name;
    double angle;
    bool mirrored;
    int blackPatch;
};

// Lets gtest print a parameter by its case name.
void PrintTo(const ChartCase& c, std::ostream* os) { *os << c.name; }

class ChartOrientation : public ::testing::TestWithParam<ChartCase> {};

TEST_P(ChartOrientation, GainsInvertTheCastAndPatchesComeInChartOrder) {
    synthetic::ChartScene scene;
    scene.cast = kCast;
    scene.noiseSigma = 3.0;
    scene.angleDeg = GetParam().angle;
    scene.mirrored = GetParam().mirrored;
    scene.blackPatch = GetParam().blackPatch;

    const auto calibration = CalibrateScene(scene);
    ASSERT_TRUE(calibration.has_value());
    for (int c = 0; c < 3; ++c) {
        // The cast is (0.64, 0.8, 0.96) in BGR order, so the expected gains are about 1.5625, 1.25
        // and 1.0417. Offsets must be exactly zero.
        EXPECT_NEAR(calibration->gain[c] * kCast[c], 1.0, 0.01) << "channel " << c;
        EXPECT_EQ(calibration->offset[c], 0.0);
    }

    // Every patch but a dropped one, in chart order, each paired with its own reference colour.
    std::vector<int> expected;
    // The chart has 24 patches. A blackPatch of −1 matches none of them, so all 24 are expected.
    for (int p = 0; p < 24; ++p) {
        if (p != scene.blackPatch) expected.push_back(p);
    }
    ASSERT_EQ(calibration->measuredPatchColors.size(), expected.size());
    ASSERT_EQ(calibration->referencePatchColors.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const int patch = expected[i];
        const cv::Vec3b rendered = synthetic::ChartPatchColour(scene, patch);
        const cv::Vec3d printed = synthetic::ChartPrintedBgr()[patch];
        for (int c = 0; c < 3; ++c) {
            // Measured colours may differ from the rendered patch by 2 levels, which allows for
            // noise of sigma 3. Reference colours must equal the printed values exactly, which
            // holds only if mirrored and half-turned charts are still read in chart order.
            EXPECT_NEAR(calibration->measuredPatchColors[i][c], rendered[c], 2) << "patch " << patch;
            EXPECT_EQ(calibration->referencePatchColors[i][c], printed[c]) << "patch " << patch;
        }
    }
}

// The lambda turns each case's name into its test-name suffix.
INSTANTIATE_TEST_SUITE_P(Scenes, ChartOrientation,
                         ::testing::Values(ChartCase{"Upright", 0.0, false, -1}, ChartCase{"Turned10", 10.0, false, -1},
                                           ChartCase{"HalfTurn", 180.0, false, -1},
                                           ChartCase{"Mirrored", 0.0, true, -1},
                                           ChartCase{"MirroredTurned", -10.0, true, -1},
                                           ChartCase{"DroppedPatch", 0.0, false, 3},
                                           ChartCase{"DroppedPatchHalfTurn", 180.0, false, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// A bright, uniform scene, thin one-pixel lines, an empty image and a four-channel image must all
// give no rectangle.
TEST(ChartDetection, NothingDarkOrOnlyThinLinesGiveNoRectangle) {
    cv::Mat bright(400, 600, CV_8UC3, cv::Scalar(180, 190, 200));
    EXPECT_FALSE(ColorGridCalibration::DetectGridRotatedRect(bright).has_value());

    cv::Mat horizontal = bright.clone();
    cv::line(horizontal, {50, 200}, {550, 200}, cv::Scalar(0, 0, 0), 1, cv::LINE_8);
    EXPECT_FALSE(ColorGridCalibration::DetectGridRotatedRect(horizontal).has_value());

    cv::Mat diagonal = bright.clone();
    cv::line(diagonal, {50, 50}, {350, 350}, cv::Scalar(0, 0, 0), 1, cv::LINE_8);
    EXPECT_FALSE(ColorGridCalibration::DetectGridRotatedRect(diagonal).has_value());

    EXPECT_FALSE(ColorGridCalibration::DetectGridRotatedRect(cv::Mat()).has_value());
    EXPECT_FALSE(ColorGridCalibration::DetectGridRotatedRect(cv::Mat(10, 10, CV_8UC4, cv::Scalar::all(0))).has_value());
}

TEST(ChartCalibration, RefusesWhatItCannotSample) {
    const cv::RotatedRect rect({300, 200}, {500, 300}, 0.0F);
    cv::Mat black(400, 600, CV_8UC3, cv::Scalar::all(0));
    EXPECT_FALSE(ColorGridCalibration::CalibrateFromGrid(black, rect).has_value()) << "every sample dropped";

    // The red channel is 0 in BGR order, so its sum over the samples is zero and no gain can be
    // formed.
    cv::Mat noRed(400, 600, CV_8UC3, cv::Scalar(100, 100, 0));
    EXPECT_FALSE(ColorGridCalibration::CalibrateFromGrid(noRed, rect).has_value()) << "a channel sums to 0";

    cv::Mat wide(400, 600, CV_16UC3, cv::Scalar::all(1000));
    // 16-bit input is refused with an OpenCV exception instead of an empty result.
    EXPECT_THROW(ColorGridCalibration::CalibrateFromGrid(wide, rect), cv::Exception);
}

TEST(ChartGeometry, ShrinkFactors) {
    struct Case {
        cv::Size2f size;
        float a, b;
        cv::Size2f expected;
    };
    // The first factor applies to the long side and the second to the short side, whichever side
    // is width: 100·0.83 = 83 and 50·0.945 = 47.25. The third case expects −1 to leave 100 and 0.7
    // to give 25.5 (50 · 0.51). The fourth expects a rectangle with a zero side to come back
    // unchanged.
    for (const Case& c : {Case{{100, 50}, 0.17F, 0.055F, {83, 47.25F}}, Case{{50, 100}, 0.17F, 0.055F, {47.25F, 83}},
                          Case{{100, 50}, -1.0F, 0.7F, {100, 25.5F}}, Case{{0, 50}, 0.5F, 0.5F, {0, 50}}}) {
        const cv::RotatedRect out = ColorGridCalibration::ShrinkAlongLongAxis({{10, 20}, c.size, 30.0F}, c.a, c.b);
        EXPECT_FLOAT_EQ(out.size.width, c.expected.width);
        EXPECT_FLOAT_EQ(out.size.height, c.expected.height);
        EXPECT_EQ(out.center, cv::Point2f(10, 20));
        // Shrinking keeps the rectangle's centre and angle.
        EXPECT_EQ(out.angle, 30.0F);
    }
}

TEST(ChartGeometry, PointsFollowTheLongAxis) {
    // A tall rectangle: the long axis is its height, turned by the angle.
    const cv::RotatedRect rect({100, 100}, {20, 60}, 90.0F);
    // Expects parameter 1 along the long axis to give a point half the long side (30) from the
    // centre in x and half the short side (10) in y, with the rectangle turned by 90 degrees.
    const cv::Point2f corner = ColorGridCalibration::PointOnOrientedRect(rect, 1.0F, 0.0F);
    EXPECT_NEAR(corner.x, 100 - 30, 1e-4);
    EXPECT_NEAR(corner.y, 100 - 10, 1e-4);
}

TEST(ChartCorrection, LookupMatchesThePerChannelConversionByteForByte) {
    cv::Mat image(64, 80, CV_8UC3);
    cv::randu(image, 0, 256);
    // Row 0 is overwritten with grey ramps to add exact grey values to the random pixels.
    for (int v = 0; v < 256; ++v) image.at<cv::Vec3b>(0, v % 80) = cv::Vec3b(v, v, v);
    ColorCalibration gains;
    gains.gain = {2.0, 0.5, 1.2345};
    gains.offset = {0.0, -3.5, 7.25};
    ColorCalibration identity;
    for (const ColorCalibration& calibration : {gains, identity}) {
        std::vector<cv::Mat> channels;
        cv::split(image, channels);
        for (int c = 0; c < 3; ++c) {
            cv::Mat f;
            // The reference path converts each channel through float with gain and offset, then
            // saturates back to 8 bits. The lookup result must match it in every byte, for the
            // custom gains and for a default calibration.
            channels[c].convertTo(f, CV_32F, calibration.gain[c], calibration.offset[c]);
            f.convertTo(channels[c], CV_8U);
        }
        cv::Mat expected;
        cv::merge(channels, expected);
        const cv::Mat out = ColorGridCalibration::ApplyCalibration(image, calibration);
        EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0.0);
    }

    cv::Mat pixel(1, 2, CV_8UC3);
    pixel.at<cv::Vec3b>(0, 0) = {100, 100, 100};
    pixel.at<cv::Vec3b>(0, 1) = {200, 200, 200};
    ColorCalibration blueTwice;
    blueTwice.gain = {2.0, 1.0, 1.0};
    const cv::Mat out = ColorGridCalibration::ApplyCalibration(pixel, blueTwice);
    EXPECT_EQ(out.at<cv::Vec3b>(0, 0), cv::Vec3b(200, 100, 100));
    // 200 · 2 = 400 saturates to 255.
    EXPECT_EQ(out.at<cv::Vec3b>(0, 1), cv::Vec3b(255, 200, 200));
    EXPECT_EQ(pixel.at<cv::Vec3b>(0, 1), cv::Vec3b(200, 200, 200)) << "the input stays";

    // Empty input gives empty output. Single-channel input fails an OpenCV assertion whose text
    // names the CV_8UC3 check.
    EXPECT_TRUE(ColorGridCalibration::ApplyCalibration(cv::Mat(), blueTwice).empty());
    try {
        ColorGridCalibration::ApplyCalibration(cv::Mat(4, 4, CV_8UC1, cv::Scalar(1)), blueTwice);
        FAIL() << "a grey image must be refused";
    } catch (const cv::Exception& e) {
        EXPECT_EQ(e.code, cv::Error::StsAssert);
        EXPECT_NE(e.err.find("output.type() == CV_8UC3"), std::string::npos);
    }
}

TEST(ChartOverlay, SevenColumnAndFiveRowBordersThickerFromAThousandRows) {
    const auto greenIn = [](const cv::Mat& line) {
        int green = 0;
        // Only exactly pure green pixels (0, 255, 0) are counted. Callers pass a clone because a
        // column view is not continuous, and linear at(i) indexing needs continuous data.
        for (int i = 0; i < static_cast<int>(line.total()); ++i) green += line.at<cv::Vec3b>(i) == cv::Vec3b(0, 255, 0);
        return green;
    };
    int thinRow = 0, thickRow = 0;
    for (const int rows : {999, 1000}) {
        cv::Mat image(rows, 400, CV_8UC3, cv::Scalar::all(0));
        // The rectangle covers x 50 .. 350 and y 400 .. 600. Its 7 column borders and 5 row
        // borders bound a 6 x 4 grid.
        ColorGridCalibration::DrawGridOverlay(image, cv::RotatedRect({200, 500}, {300, 200}, 0.0F));
        // Column 210 crosses the row borders only, row 470 the column borders only.
        const int column = greenIn(image.col(210).clone());
        const int row = greenIn(image.row(470).clone());
        if (rows == 999) {
            // Below 1000 rows each border is one pixel wide, so the column crosses exactly 5 green
            // pixels and the row exactly 7.
            EXPECT_EQ(column, 5);
            EXPECT_EQ(row, 7);
            thinRow = row;
        } else {
            EXPECT_GT(column, 5);
            thickRow = row;
        }
    }
    EXPECT_GT(thickRow, thinRow);
    cv::Mat empty;
    // Drawing on an empty image must leave it empty and must not throw.
    ColorGridCalibration::DrawGridOverlay(empty, cv::RotatedRect({1, 1}, {1, 1}, 0.0F));
    EXPECT_TRUE(empty.empty());
}

TEST(ChartMasks, WorkingCopyLargestComponentAndHoles) {
    const cv::Mat colour(3, 3, CV_8UC3, cv::Scalar(1, 2, 3));
    // An 8-bit three-channel input is expected back with the same data pointer, without a copy.
    EXPECT_EQ(ColorGridCalibration::ToBgrCopy(colour).data, colour.data);
    EXPECT_EQ(ColorGridCalibration::ToBgrCopy(cv::Mat(3, 3, CV_8UC1, cv::Scalar(7))).at<cv::Vec3b>(1, 1),
              cv::Vec3b(7, 7, 7));
    // Four-channel input is expected to give an empty result.
    EXPECT_TRUE(ColorGridCalibration::ToBgrCopy(cv::Mat(3, 3, CV_8UC4)).empty());
    const cv::Mat wide(3, 3, CV_16UC3, cv::Scalar::all(9));
    const cv::Mat wideCopy = ColorGridCalibration::ToBgrCopy(wide);
    // A 16-bit three-channel image is expected as a separate buffer that keeps its type.
    EXPECT_NE(wideCopy.data, wide.data);
    EXPECT_EQ(wideCopy.type(), CV_16UC3);

    cv::Mat binary = cv::Mat::zeros(20, 20, CV_8U);
    cv::rectangle(binary, cv::Rect(1, 1, 3, 3), 255, -1);
    cv::rectangle(binary, cv::Rect(8, 8, 8, 8), 255, -1);
    const cv::Mat largest = ColorGridCalibration::GetLargestComponent(binary);
    // The 8 x 8 square (64 pixels) beats the 3 x 3 one (9 pixels) and is returned as 255 pixels.
    EXPECT_EQ(cv::countNonZero(largest), 64);
    EXPECT_EQ(largest.at<uchar>(10, 10), 255);
    EXPECT_EQ(cv::countNonZero(ColorGridCalibration::GetLargestComponent(cv::Mat::zeros(5, 5, CV_8U))), 0);

    cv::Mat ring = cv::Mat::zeros(20, 20, CV_8U);
    ring(cv::Rect(4, 4, 10, 10)).setTo(255);
    ring(cv::Rect(6, 6, 6, 6)).setTo(0);
    const cv::Mat filled = ColorGridCalibration::FillHoles(ring);
    // A 10 x 10 ring with a 6 x 6 hole fills to 100 pixels.
    EXPECT_EQ(cv::countNonZero(filled), 100);
    EXPECT_THROW(ColorGridCalibration::FillHoles(cv::Mat(5, 5, CV_8UC3)), cv::Exception);
    EXPECT_THROW(ColorGridCalibration::GetLargestComponent(cv::Mat(5, 5, CV_32F)), cv::Exception);
    EXPECT_THROW(ColorGridCalibration::FindRotatedRectangleFromMask(cv::Mat(5, 5, CV_32F)), cv::Exception);
}

}  // namespace
