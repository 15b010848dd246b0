// Item contours by intensity or hue, and colour calibration of photo-camera images.
#include "hubsystem/qor_system/models/photo_model.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace veredodiz {

namespace {

using visionmath::ColorGridCalibration;

// Visits every pixel of the rectangle's one-pixel border exactly once (also for a width or height of 1).
template <typename F>
int ForEachBorderPixel(const cv::Rect& rect, F&& visit) {
    // Returns the number of visits; a 4 x 3 rectangle gives 4 + 4 + 2 = 10, a 1 x 3 rectangle
    // gives 3, a 1 x 1 gives 1, and an empty one gives 0.
    if (rect.width <= 0 || rect.height <= 0) return 0;
    int count = 0;
    const int bottom = rect.y + rect.height - 1;
    const int right = rect.x + rect.width - 1;
    for (int x = rect.x; x <= right; ++x, ++count) visit(x, rect.y);
    // A single-row rectangle has no separate bottom row, so that row would otherwise be visited
    // twice.
    if (bottom != rect.y) {
        for (int x = rect.x; x <= right; ++x, ++count) visit(x, bottom);
    }
    for (int y = rect.y + 1; y < bottom; ++y) {
        visit(rect.x, y);
        ++count;
        // A single-column rectangle has its left and right side on the same pixels, so only one
        // side is visited.
        if (right != rect.x) {
            visit(right, y);
            ++count;
        }
    }
    return count;
}

// The background is judged from the rectangle's border, or from the whole image's when it is empty.
cv::Rect BackgroundRect(const cv::Mat& img, const cv::Rect& rect) {
    // Rect::empty is true for a zero or negative width or height, so both "no cutout" and a
    // degenerate one fall back to the full image.
    return rect.empty() ? cv::Rect(0, 0, img.cols, img.rows) : rect;
}

// A NaN threshold is read as 0; any other value passes through here, and each caller clamps it to
// its own range.
double ReadThreshold(double threshold) { return std::isnan(threshold) ? 0.0 : threshold; }

}  // namespace

PhotoModel::PhotoModel(std::shared_ptr<devicehub::ImgModel> model) : devicehub::ImgModel(std::move(model)) {}

std::vector<std::vector<cv::Point>> PhotoModel::ExtractContours(double threshold, bool nested,
                                                                std::optional<cv::Rect> cutout, bool byHue) {
    std::vector<std::vector<cv::Point>> result(2);
    CV_Assert(image);
    cv::Mat& img = *image;

    // A cutout is intersected with the image; a non-positive size or no overlap gives an empty
    // rect, which then means no mask and a whole-image background, the same as passing no cutout.
    cv::Rect work(0, 0, img.cols, img.rows);
    if (cutout) {
        work = (cutout->width > 0 && cutout->height > 0) ? (*cutout & work) : cv::Rect();
        if (work.empty()) work = cv::Rect();
    }

    cv::Mat binary = byHue ? ThresholdByHue(img, work, threshold) : ThresholdByIntensity(img, work, threshold);
    // Zeroes everything outside the cutout, so contours are found only inside it.
    if (work.width != 0) {
        cv::Mat mask = cv::Mat::zeros(binary.size(), CV_8U);
        cv::rectangle(mask, work, cv::Scalar(255), -1, cv::LINE_8, 0);
        cv::bitwise_and(binary, mask, binary);
    }

    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    // RETR_CCOMP gives two levels, outer boundaries and their holes, with hierarchy[i][2] the
    // first child and hierarchy[i][3] the parent; CHAIN_APPROX_NONE keeps every boundary pixel.
    cv::findContours(binary, contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_NONE, cv::Point(0, 0));
    if (contours.empty()) return result;

    // Picks the largest contour by area; on equal areas the one with the lower index stays.
    int outer = 0;
    double outerArea = cv::contourArea(contours[0]);
    for (int i = 1; i < static_cast<int>(contours.size()); ++i) {
        const double area = cv::contourArea(contours[i]);
        if (area > outerArea) {
            outerArea = area;
            outer = i;
        }
    }
    result[0] = contours[outer];

    // A hole is looked for only when the outer contour has a child; the largest child becomes
    // result[1], which otherwise stays empty, so the result always has two entries.
    if (nested && hierarchy[outer][2] >= 0) {
        int hole = -1;
        double holeArea = 0.0;
        for (int i = 0; i < static_cast<int>(contours.size()); ++i) {
            if (hierarchy[i][3] != outer) continue;
            const double area = cv::contourArea(contours[i]);
            if (hole < 0 || area > holeArea) {
                hole = i;
                holeArea = area;
            }
        }
        if (hole >= 0) result[1] = contours[hole];
    }
    return result;
}

// Expects an 8-bit, three-channel image and a rect inside it; the background colour is the
// truncated mean of the rect's border pixels, or of the image border when the rect is empty.
cv::Mat PhotoModel::ThresholdByHue(cv::Mat& img, cv::Rect cutout_rect, double threshold) {
    CV_Assert(img.type() == CV_8UC3);
    CV_Assert(cutout_rect.x >= 0 && cutout_rect.y >= 0);
    CV_Assert(cutout_rect.x + cutout_rect.width <= img.cols);
    CV_Assert(cutout_rect.y + cutout_rect.height <= img.rows);

    double sum[3] = {0.0, 0.0, 0.0};
    const int count = ForEachBorderPixel(BackgroundRect(img, cutout_rect), [&](int x, int y) {
        const cv::Vec3b& px = img.at<cv::Vec3b>(y, x);
        for (int c = 0; c < 3; ++c) sum[c] += px[c];
    });
    cv::Vec3b background(0, 0, 0);
    if (count > 0) {
        for (int c = 0; c < 3; ++c) background[c] = static_cast<uchar>(std::trunc(sum[c] / count));
    }
    cv::Mat backgroundPixel(1, 1, CV_8UC3, cv::Scalar(background[0], background[1], background[2]));
    cv::Mat backgroundHsv;
    // Converting one pixel gives the background hue on the same 0 to 179 scale as the image's hue
    // channel.
    cv::cvtColor(backgroundPixel, backgroundHsv, cv::COLOR_BGR2HSV);
    const int backgroundHue = backgroundHsv.at<cv::Vec3b>(0, 0)[0];

    cv::Mat hsv, hue, distance;
    cv::cvtColor(img, hsv, cv::COLOR_BGR2HSV);
    cv::extractChannel(hsv, hue, 0);
    cv::absdiff(hue, cv::Scalar(backgroundHue), distance);
    cv::Mat wrapped;
    // Hue wraps around, so the distance is the shorter way round: hue 170 against background 5
    // gives 165, wrapped to 15.
    cv::subtract(cv::Scalar(180), distance, wrapped);
    cv::min(distance, wrapped, distance);

    // The largest wrapped distance is 90, so the threshold maps 0 to 1 onto 0 to 90: 0.5 gives 45,
    // and only pixels further than that from the background hue become 255.
    const double t = std::round(std::min(std::max(ReadThreshold(threshold), 0.0), 1.0) * 90.0);
    cv::Mat binary;
    cv::threshold(distance, binary, t, 255, cv::THRESH_BINARY);
    return binary;
}

cv::Mat PhotoModel::ThresholdByIntensity(const cv::Mat& img, cv::Rect cutout_rect, double threshold) {
    cv::Mat grey;
    // The camera delivers B, G, R; this conversion weights the channels as R, G, B.
    cv::cvtColor(img, grey, cv::COLOR_RGB2GRAY);
    // The threshold maps 0 to 1 onto 0 to 255 and rounds to nearest, so 0.5 gives 127.5, which
    // becomes 128.
    const double level = std::clamp(ReadThreshold(threshold) * 255.0, 0.0, 255.0);
    const int t = static_cast<int>(std::nearbyint(level));

    bool bright = false;
    if (t > 0) {
        // Clipped to the image so that no border pixel is read outside it.
        const cv::Rect border = BackgroundRect(grey, cutout_rect) & cv::Rect(0, 0, grey.cols, grey.rows);
        int brighter = 0;
        const int count = ForEachBorderPixel(border, [&](int x, int y) {
            if (grey.at<uchar>(y, x) > t) ++brighter;
        });
        // Ties count as bright: 5 brighter pixels out of 10 invert the threshold, so an item
        // darker than its background still comes out as 255.
        bright = count > 0 && 2 * brighter >= count;
    }
    cv::Mat binary;
    // With t at 0 no border check is made and every non-zero grey pixel becomes 255.
    cv::threshold(grey, binary, t, 255, bright ? cv::THRESH_BINARY_INV : cv::THRESH_BINARY);
    return binary;
}

// Replaces the model's pointer with a new Mat rather than changing pixels, so other records that
// share the old Mat keep the uncorrected image; a null or empty image is returned as it is.
std::shared_ptr<cv::Mat> PhotoModel::ColorCorrect(const visionmath::ColorCalibration& calibration) {
    if (!image || image->empty()) return image;
    image = ApplyColorCalibration(image, calibration);
    return image;
}

std::shared_ptr<cv::Mat> PhotoModel::ApplyColorCalibration(std::shared_ptr<cv::Mat> image,
                                                           const visionmath::ColorCalibration& calibration) {
    if (!image || image->empty()) return image;
    return std::make_shared<cv::Mat>(ColorGridCalibration::ApplyCalibration(*image, calibration));
}

// On any failure returns false, no calibration and the caller's own image; on success returns
// true, the calibration and a marked-up copy.
std::pair<bool, std::pair<std::optional<visionmath::ColorCalibration>, std::shared_ptr<cv::Mat>>>
PhotoModel::GetColorCalibration(std::shared_ptr<cv::Mat> image) {
    if (!image || image->empty()) return {false, {std::nullopt, image}};
    // Works on a clone so that the overlay drawing never touches the caller's image.
    auto work = std::make_shared<cv::Mat>(image->clone());
    const auto rect = ColorGridCalibration::DetectGridRotatedRect(*work);
    if (!rect) return {false, {std::nullopt, image}};
    const cv::RotatedRect shrunk = ColorGridCalibration::ShrinkAlongLongAxis(*rect, 0.17F, 0.055F);
    auto calibration = ColorGridCalibration::CalibrateFromGrid(*work, shrunk);
    // Drawn only after the calibration has been measured, so the overlay's pixels cannot enter the
    // measured patch colours.
    ColorGridCalibration::DrawGridOverlay(*work, shrunk);
    if (!calibration) return {false, {std::nullopt, image}};
    return {true, {std::move(calibration), work}};
}

}  // namespace veredodiz
