// Tests of item contour extraction, thresholds and colour handling of the photo model.
#include "hubsystem/qor_system/models/photo_model.h"

#include <gtest/gtest.h>

#include <limits>

#include <opencv2/imgproc.hpp>

#include "testsupport/synthetic_photo.h"

namespace {

using veredodiz::PhotoModel;

// A square 640 by 640 image with the item centred in it. The discs of radius 200 and the rings of
// radius 250 below fit inside it with room to spare.
const cv::Size kSize(640, 640);
const cv::Point2d kCentre(320, 320);
// Colours are in BGR order, so kRed is pure red and kGreen pure green; the two greys serve the
// intensity cases.
const cv::Vec3b kLight(220, 220, 220), kDark(20, 20, 20), kRed(0, 0, 200), kGreen(0, 180, 0);

// Wraps a cv::Mat header that shares the image's pixels in a model. The id 7 is not checked by
// these tests.
PhotoModel ModelOf(const cv::Mat& image) {
    return PhotoModel(std::make_shared<devicehub::ImgModel>(std::make_shared<cv::Mat>(image), 7));
}

// Guards the empty contour that stands for "no hole", so that it enters the ratio checks as area
// zero.
double Area(const std::vector<cv::Point>& contour) { return contour.empty() ? 0.0 : cv::contourArea(contour); }

// Describes one scene. fg is the item's colour and bg the background; inner is the hole radius,
// with 0 meaning a plain disc; byHue selects the hue threshold instead of the brightness one.
struct ItemCase {
    const char* name;
    cv::Vec3b fg, bg;
    double inner;
    bool byHue;
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const ItemCase& c, std::ostream* os) { *os << c.name; }

class ItemContours : public ::testing::TestWithParam<ItemCase> {};

TEST_P(ItemContours, AreasMatchTheRenderedItem) {
    const ItemCase& c = GetParam();
    // Rings get a larger outer radius, so the 150-pixel hole leaves a 100-pixel band; discs use
    // 200.
    const double outer = c.inner > 0 ? 250.0 : 200.0;
    PhotoModel model = ModelOf(synthetic::RenderRing(kSize, kCentre, outer, c.inner, c.fg, c.bg));

    // The result holds two contours: index 0 is the outer outline and index 1 the hole, which is
    // empty when there is none.
    const auto nested = model.ExtractContours(0.5, true, std::nullopt, c.byHue);
    ASSERT_EQ(nested.size(), 2U);
    // The area is compared with pi r^2 and must agree within 1 percent; for r = 200 that is about
    // 125 664 square pixels, give or take 1 257.
    EXPECT_NEAR(Area(nested[0]) / (CV_PI * outer * outer), 1.0, 0.01);
    if (c.inner > 0) {
        EXPECT_NEAR(Area(nested[1]) / (CV_PI * c.inner * c.inner), 1.0, 0.01);
    } else {
        EXPECT_TRUE(nested[1].empty());
    }
    // With nesting off, the same outer outline comes back and the hole entry is always empty, even
    // for rings.
    const auto flat = model.ExtractContours(0.5, false, std::nullopt, c.byHue);
    EXPECT_EQ(flat[0], nested[0]);
    EXPECT_TRUE(flat[1].empty());

    // A cut-out that lies partly outside the image and cuts the item: nothing reaches outside it.
    const cv::Rect cutout(400, 100, 400, 400);
    // Clipping gives Rect(400, 100, 240, 400), the part of the cut-out that lies inside the 640 by
    // 640 image.
    const cv::Rect clipped = cutout & cv::Rect(cv::Point(0, 0), kSize);
    const auto cut = model.ExtractContours(0.5, true, cutout, c.byHue);
    ASSERT_FALSE(cut[0].empty());
    for (const auto& contour : cut) {
        for (const auto& p : contour) EXPECT_TRUE(clipped.contains(p)) << p;
    }

    // A cut-out off the image leaves the whole image to search, background judged from its border.
    for (const cv::Rect off : {cv::Rect(2000, 2000, 50, 50), cv::Rect(10, 10, 0, 50)}) {
        const auto whole = model.ExtractContours(0.5, true, off, c.byHue);
        EXPECT_NEAR(Area(whole[0]) / (CV_PI * outer * outer), 1.0, 0.01) << off;
    }
}

// The grey cases run both light on dark and dark on light, so the background must be judged rather
// than assumed dark. The red-on-green cases go through the hue threshold.
INSTANTIATE_TEST_SUITE_P(Scenes, ItemContours,
                         ::testing::Values(ItemCase{"LightDisc", kLight, kDark, 0, false},
                                           ItemCase{"DarkDisc", kDark, kLight, 0, false},
                                           ItemCase{"LightRing", kLight, kDark, 150, false},
                                           ItemCase{"DarkRing", kDark, kLight, 150, false},
                                           ItemCase{"RedDiscOnGreen", kRed, kGreen, 0, true},
                                           ItemCase{"RedRingOnGreen", kRed, kGreen, 150, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A NaN threshold must give the very same contours as 0.0 in both modes, and the disc must still
// be found whole.
TEST(PhotoThresholds, NaNThresholdReadsAsZero) {
    PhotoModel grey = ModelOf(synthetic::RenderRing(kSize, kCentre, 200, 0, kLight, cv::Vec3b(0, 0, 0)));
    const auto nanGrey = grey.ExtractContours(std::numeric_limits<double>::quiet_NaN(), false, std::nullopt, false);
    EXPECT_EQ(nanGrey, grey.ExtractContours(0.0, false, std::nullopt, false));
    EXPECT_NEAR(Area(nanGrey[0]) / (CV_PI * 200 * 200), 1.0, 0.01);

    PhotoModel hue = ModelOf(synthetic::RenderRing(kSize, kCentre, 200, 0, kRed, kGreen));
    const auto nanHue = hue.ExtractContours(std::numeric_limits<double>::quiet_NaN(), false, std::nullopt, true);
    EXPECT_EQ(nanHue, hue.ExtractContours(0.0, false, std::nullopt, true));
    EXPECT_NEAR(Area(nanHue[0]) / (CV_PI * 200 * 200), 1.0, 0.01);
}

TEST(PhotoThresholds, HueLevelsAndThinBorders) {
    // A stripe of orange (hue 15) on green (hue 60); the rectangle lies on the stripe, so the stripe is
    // background and the green differs by 45.
    cv::Mat image(20, 20, CV_8UC3, cv::Scalar(kGreen));
    const cv::Vec3b orange(0, 100, 200);
    image.row(5).setTo(cv::Scalar(orange));
    struct Case {
        cv::Rect rect;
        double threshold;
        uchar stripe, green;
    };
    // Rectangles of width 1, 2 and 20 on row 5 all see only the stripe as background, so the
    // stripe always reads 0. For a hue difference of 45, the cases place the cut between 0.49 and
    // 0.5, and 1.5 also leaves the green as background.
    for (const Case& c : {Case{{5, 5, 1, 1}, 0.05, 0, 255}, Case{{5, 5, 2, 1}, 0.05, 0, 255},
                          Case{{0, 5, 20, 1}, 0.05, 0, 255}, Case{{0, 5, 20, 1}, 0.5, 0, 0},
                          Case{{0, 5, 20, 1}, 1.5, 0, 0}, Case{{0, 5, 20, 1}, 0.49, 0, 255}}) {
        // Thresholds the raw image against the background judged inside rect; the expected values
        // are 0 for background and 255 for pixels that differ from it.
        const cv::Mat binary = PhotoModel::ThresholdByHue(image, c.rect, c.threshold);
        EXPECT_EQ(binary.at<uchar>(5, 10), c.stripe) << c.rect << " " << c.threshold;
        EXPECT_EQ(binary.at<uchar>(12, 10), c.green) << c.rect << " " << c.threshold;
    }

    // A one-pixel-high rectangle judges brightness from each of its pixels once.
    cv::Mat dark(20, 20, CV_8UC3, cv::Scalar::all(10));
    // Row 5 now holds ten bright pixels of 240 at columns 0 to 9 and ten dark ones of 10.
    dark.row(5).colRange(0, 10).setTo(cv::Scalar::all(240));
    // With ten bright and ten dark pixels, the rectangle counts as bright, so the bright pixel at
    // column 3 reads as background, 0.
    EXPECT_EQ(PhotoModel::ThresholdByIntensity(dark, {0, 5, 20, 1}, 0.5).at<uchar>(5, 3), 0) << "half bright: bright";
    EXPECT_EQ(PhotoModel::ThresholdByIntensity(dark, {0, 5, 21 - 2, 1}, 0.5).at<uchar>(5, 3), 0);
    // From column 5 on, the rectangle holds five bright and ten dark pixels, so the background is
    // dark and the bright pixel reads 255.
    EXPECT_EQ(PhotoModel::ThresholdByIntensity(dark, {5, 5, 15, 1}, 0.5).at<uchar>(5, 3), 255) << "mostly dark";
}

TEST(PhotoThresholds, HuePreconditions) {
    cv::Mat grey(10, 10, CV_8UC1, cv::Scalar(0));
    cv::Mat colour(10, 10, CV_8UC3, cv::Scalar::all(0));
    struct Case {
        cv::Mat* image;
        cv::Rect rect;
        const char* condition;
    };
    // Each case breaks one precondition: a single-channel image, a negative x, a rectangle past
    // the right edge (6 + 5 > 10) and one past the bottom. The assertion text must equal that
    // condition.
    for (const Case& c : {Case{&grey, {0, 0, 5, 5}, "img.type() == CV_8UC3"},
                          Case{&colour, {-1, 0, 5, 5}, "cutout_rect.x >= 0 && cutout_rect.y >= 0"},
                          Case{&colour, {6, 0, 5, 5}, "cutout_rect.x + cutout_rect.width <= img.cols"},
                          Case{&colour, {0, 6, 5, 5}, "cutout_rect.y + cutout_rect.height <= img.rows"}}) {
        try {
            PhotoModel::ThresholdByHue(*c.image, c.rect, 0.5);
            ADD_FAILURE() << c.condition;
        } catch (const cv::Exception& e) {
            EXPECT_EQ(e.code, cv::Error::StsAssert);
            EXPECT_EQ(e.err, c.condition);
        }
    }
    // A model without an image must raise an OpenCV error rather than return empty contours.
    PhotoModel nothing(std::make_shared<devicehub::ImgModel>(nullptr, 1));
    EXPECT_THROW(nothing.ExtractContours(0.5, false, std::nullopt, false), cv::Exception);
}

TEST(PhotoColour, CorrectionReplacesOnlyTheModelsImage) {
    auto original = std::make_shared<cv::Mat>(4, 4, CV_8UC3, cv::Scalar(100, 100, 100));
    PhotoModel model(std::make_shared<devicehub::ImgModel>(original, 3));
    // The model exposes the shared pointer and the id it was built from.
    EXPECT_EQ(model.image, original);
    EXPECT_EQ(model.id, 3);
    visionmath::ColorCalibration calibration;
    // Gains apply per channel in B, G, R order, so the grey 100 becomes (200, 100, 50).
    calibration.gain = {2.0, 1.0, 0.5};
    const auto corrected = model.ColorCorrect(calibration);
    // Correction allocates a new image and points the model at it, while the original buffer keeps
    // its values.
    EXPECT_EQ(model.image, corrected);
    EXPECT_NE(corrected, original);
    EXPECT_EQ(corrected->at<cv::Vec3b>(2, 2), cv::Vec3b(200, 100, 50));
    EXPECT_EQ(original->at<cv::Vec3b>(2, 2), cv::Vec3b(100, 100, 100));

    auto empty = std::make_shared<cv::Mat>();
    PhotoModel blank(std::make_shared<devicehub::ImgModel>(empty, 4));
    // An empty image comes back as the same pointer, and a null input gives null.
    EXPECT_EQ(blank.ColorCorrect(calibration), empty);
    EXPECT_EQ(PhotoModel::ApplyColorCalibration(nullptr, calibration), nullptr);
}

TEST(PhotoColour, CalibrationFromAChartImage) {
    auto noChart = std::make_shared<cv::Mat>(300, 400, CV_8UC3, cv::Scalar::all(200));
    // The result pairs a found flag with an optional calibration and an image pointer; without a
    // chart, that pointer is the input itself.
    const auto missing = PhotoModel::GetColorCalibration(noChart);
    EXPECT_FALSE(missing.first);
    EXPECT_FALSE(missing.second.first.has_value());
    EXPECT_EQ(missing.second.second, noChart);
    EXPECT_EQ(PhotoModel::GetColorCalibration(nullptr).second.second, nullptr);

    auto chart = std::make_shared<cv::Mat>(synthetic::RenderColorChart({}));
    const cv::Mat before = chart->clone();
    const auto found = PhotoModel::GetColorCalibration(chart);
    ASSERT_TRUE(found.first);
    ASSERT_TRUE(found.second.first.has_value());
    // A chart rendered with default colours should need no correction, so each gain must be within
    // 0.01 of 1.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(found.second.first->gain[c], 1.0, 0.01);
    // With a chart, a new image is returned, and the patch grid is drawn on it in pure green; the
    // input must stay unchanged down to the byte.
    EXPECT_NE(found.second.second, chart);
    cv::Mat green;
    cv::inRange(*found.second.second, cv::Scalar(0, 255, 0), cv::Scalar(0, 255, 0), green);
    EXPECT_GT(cv::countNonZero(green), 1000) << "the patch grid is drawn on the copy";
    EXPECT_EQ(cv::norm(*chart, before, cv::NORM_INF), 0.0) << "the given image stays";
}

}  // namespace
