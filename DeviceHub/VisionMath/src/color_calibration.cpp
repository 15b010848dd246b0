// Colour-chart detection, patch sampling, gain fitting, correction and grid drawing.
#include "visionmath/color_calibration.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace visionmath {

namespace {

// Grey level at or below which a pixel counts as part of the dark chart region. THRESH_BINARY_INV
// sets those pixels to 255 in the mask.
constexpr int kDarkLevel = 100;

// A sampled patch colour with the chart patch it belongs to; the index follows the sample through
// the orientation fixes so that it always pairs with its own reference colour.
struct PatchSample {
    int patch;
    cv::Vec3b colour;
};

// HSV-style saturation (max - min) / max on channels scaled to 0..1. (0, 128, 255) gives 1 and any
// grey gives 0; black gives 0 instead of dividing by zero.
double Saturation(const cv::Vec3b& c) {
    const double b = c[0] / 255.0;
    const double g = c[1] / 255.0;
    const double r = c[2] / 255.0;
    const double hi = std::max({b, g, r});
    const double lo = std::min({b, g, r});
    return hi > 0.0 ? (hi - lo) / hi : 0.0;
}

// Mean over [first, last); an empty range gives 0.
double MeanSaturation(std::vector<PatchSample>::const_iterator first, std::vector<PatchSample>::const_iterator last) {
    double sum = 0.0;
    int count = 0;
    for (auto it = first; it != last; ++it, ++count) sum += Saturation(it->colour);
    return count > 0 ? sum / count : 0.0;
}

// BT.601 luma weights, applied to the channels in their stored B, G, R order.
double Luma(const cv::Vec3b& c) { return 0.299 * c[2] + 0.587 * c[1] + 0.114 * c[0]; }

// Rounds, then clamps to 0..hi: -3.4 gives 0, 1030.6 with hi 1023 gives 1023, and NaN gives 0.
int RoundClamp(float value, int hi) {
    const double r = std::round(static_cast<double>(value));
    if (!(r >= 0.0)) return 0;  // also NaN
    return r > hi ? hi : static_cast<int>(r);
}

uchar ToByte(double value) {
    const double r = std::round(value);
    return static_cast<uchar>(std::clamp(r, 0.0, 255.0));
}

// Turns the fraction of a side to remove into a scale factor: 0.1 gives 0.9. A negative fraction
// keeps the side, and anything above 0.49 leaves 51 percent.
float ShrinkFactor(float fraction) {
    if (fraction < 0.0F) return 1.0F;
    if (fraction > 0.49F) return 0.51F;
    return 1.0F - fraction;
}

}  // namespace

const std::vector<cv::Vec3d>& ColorGridCalibration::ReferenceBgr() {
    static const std::vector<cv::Vec3d> table{
        {68, 82, 115},   {130, 150, 194}, {157, 122, 98},  {67, 108, 87},   {177, 128, 133}, {170, 189, 103},
        {44, 126, 214},  {166, 91, 80},   {99, 90, 193},   {108, 60, 94},   {64, 188, 157},  {46, 163, 224},
        {150, 61, 56},   {73, 148, 70},   {60, 54, 175},   {31, 199, 230},  {149, 86, 187},  {161, 133, 8},
        {242, 243, 243}, {200, 200, 200}, {160, 160, 160}, {122, 122, 121}, {85, 85, 85},    {52, 52, 52}};
    return table;
}

cv::Mat ColorGridCalibration::ToBgrCopy(const cv::Mat& image) {
    if (image.empty()) return {};
    switch (image.channels()) {
    case 3:
        // A CV_8UC3 input comes back as a header sharing its data. Other 3-channel depths are deep
        // copies with their depth unchanged, so CalibrateFromGrid's 8-bit assertion rejects them.
        return image.type() == CV_8UC3 ? image : image.clone();
    case 1: {
        cv::Mat bgr;
        cv::cvtColor(image, bgr, cv::COLOR_GRAY2BGR);
        return bgr;
    }
    default:
        // Two- and four-channel images give an empty matrix, which the callers treat as no result.
        return {};
    }
}

void ColorGridCalibration::BuildOrientedBasis(const cv::RotatedRect& rect, cv::Point2f& longAxis,
                                              cv::Point2f& shortAxis, float& longLength, float& shortLength) {
    const float w = rect.size.width;
    const float h = rect.size.height;
    longLength = std::max(w, h);
    shortLength = std::min(w, h);
    // RotatedRect's width side runs along (cos angle, sin angle). The longer side becomes
    // longAxis, so the basis does not depend on which side minAreaRect called width.
    const float theta = rect.angle * static_cast<float>(CV_PI) / 180.0F;
    const cv::Point2f alongAngle(std::cos(theta), std::sin(theta));
    const cv::Point2f across(-std::sin(theta), std::cos(theta));
    if (w >= h) {
        longAxis = alongAngle;
        shortAxis = across;
    } else {
        longAxis = across;
        shortAxis = alongAngle;
    }
}

cv::Point2f ColorGridCalibration::PointOnOrientedRect(const cv::RotatedRect& rect, float u, float v) {
    cv::Point2f longAxis, shortAxis;
    float longLength = 0.0F, shortLength = 0.0F;
    BuildOrientedBasis(rect, longAxis, shortAxis, longLength, shortLength);
    // u and v run from 0 to 1 along the long and short sides. (0.5, 0.5) is the centre, and u = 0
    // is the middle of one short edge.
    return rect.center + longLength * (u - 0.5F) * longAxis + shortLength * (v - 0.5F) * shortAxis;
}

cv::RotatedRect ColorGridCalibration::FindRotatedRectangleFromMask(const cv::Mat& mask) {
    CV_Assert(mask.type() == CV_8UC1);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE, cv::Point(0, 0));
    int best = -1;
    double bestArea = 0.0;
    // The largest area wins. Contours of zero area are never chosen, so a mask holding only lines
    // or single points gives the zero-sized rectangle below.
    for (int i = 0; i < static_cast<int>(contours.size()); ++i) {
        const double area = cv::contourArea(contours[i]);
        if (area > bestArea) {
            bestArea = area;
            best = i;
        }
    }
    if (best < 0) return cv::RotatedRect(cv::Point2f(0, 0), cv::Size2f(0, 0), 0.0F);
    return cv::minAreaRect(contours[best]);
}

std::optional<cv::RotatedRect> ColorGridCalibration::DetectGridRotatedRect(const cv::Mat& image) {
    if (image.empty()) return std::nullopt;
    const cv::Mat work = ToBgrCopy(image);
    if (work.empty()) return std::nullopt;
    cv::Mat grey, mask;
    cv::cvtColor(work, grey, cv::COLOR_BGR2GRAY);
    cv::threshold(grey, mask, kDarkLevel, 255, cv::THRESH_BINARY_INV);
    const cv::RotatedRect rect = FindRotatedRectangleFromMask(mask);
    // A zero width or height means no dark region was found.
    if (rect.size.width > 0 && rect.size.height > 0) return rect;
    return std::nullopt;
}

cv::RotatedRect ColorGridCalibration::ShrinkAlongLongAxis(const cv::RotatedRect& rect, float longFraction,
                                                          float shortFraction) {
    if (rect.size.width <= 0 || rect.size.height <= 0) return rect;
    const float longFactor = ShrinkFactor(longFraction);
    const float shortFactor = ShrinkFactor(shortFraction);
    cv::RotatedRect out = rect;
    // When width >= height, width is the long side, as in BuildOrientedBasis; centre and angle
    // stay. Example: 400 x 300 with fractions 0.1 and 0.2 becomes 360 x 240.
    if (rect.size.width >= rect.size.height) {
        out.size.width *= longFactor;
        out.size.height *= shortFactor;
    } else {
        out.size.height *= longFactor;
        out.size.width *= shortFactor;
    }
    return out;
}

std::optional<ColorCalibration> ColorGridCalibration::CalibrateFromGrid(cv::Mat& image, const cv::RotatedRect& rect) {
    if (image.empty()) return std::nullopt;
    const cv::Mat work = ToBgrCopy(image);
    if (work.empty()) return std::nullopt;
    // Samples are read as 8-bit colours below.
    CV_Assert(work.type() == CV_8UC3);

    std::vector<cv::Point> points;
    std::vector<int> patches;
    for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kColumns; ++c) {
            // Patch centres sit at (c + 0.5)/6 along the long side and (r + 0.5)/4 along the short
            // one. Patch 0 is at u = 1/12, v = 1/8, and patch 23 at u = 11/12, v = 7/8.
            const cv::Point2f p = PointOnOrientedRect(rect, (c + 0.5F) / kColumns, (r + 0.5F) / kRows);
            const cv::Point q(RoundClamp(p.x, work.cols - 1), RoundClamp(p.y, work.rows - 1));
            // A pixel black in every channel lies off the chart (or on a dead area): no sample there.
            if (work.at<cv::Vec3b>(q) == cv::Vec3b(0, 0, 0)) continue;
            points.push_back(q);
            // r * 6 + c records which reference colour this point pairs with, even when other
            // points were skipped.
            patches.push_back(r * kColumns + c);
        }
    }
    if (points.empty()) return std::nullopt;

    cv::Point2f longAxis, shortAxis;
    float longLength = 0.0F, shortLength = 0.0F;
    BuildOrientedBasis(rect, longAxis, shortAxis, longLength, shortLength);
    // A rectangle from outside minAreaRect may be NaN or huge; no float-to-int cast of that.
    if (!(std::isfinite(longLength) && longLength >= 0.0F && longLength < 1e8F)) return std::nullopt;
    // Six patches share the long side, so longLength / 12 is half a patch width. For example, 440
    // px gives half = 36, and half | 1 sets the low bit for an odd kernel of 37.
    const int half = static_cast<int>(longLength / 12.0F);
    const int k = half | 1;

    std::vector<PatchSample> samples;
    samples.reserve(points.size());
    const cv::Rect bounds(0, 0, work.cols, work.rows);
    for (std::size_t i = 0; i < points.size(); ++i) {
        const cv::Point& q = points[i];
        // A window of 2*half+1 px around q, cut to the image, so only the area that is read gets
        // blurred. At q the value is the mean of the k x k box, with border reflection where the
        // window was cut.
        const cv::Rect window = cv::Rect(q.x - half, q.y - half, 2 * half + 1, 2 * half + 1) & bounds;
        cv::Mat blurred;
        cv::blur(work(window), blurred, cv::Size(k, k), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
        samples.push_back({patches[i], blurred.at<cv::Vec3b>(q.y - window.y, q.x - window.x)});
    }

    // Chart lying turned by half a turn: the grey row comes first.
    if (samples.size() >= 12) {
        // The reference puts the colourful rows first and the grey row last. If the last six
        // samples are more saturated than the first six, the order is reversed and each patch p
        // becomes 23 - p. At least 12 samples keep the two groups of six apart.
        const double first = MeanSaturation(samples.begin(), samples.begin() + 6);
        const double last = MeanSaturation(samples.end() - 6, samples.end());
        if (last > first) {
            std::reverse(samples.begin(), samples.end());
            for (auto& s : samples) s.patch = kPatches - 1 - s.patch;
        }
    }
    // Chart mirrored: the grey ramp runs from dark to light. The ramp's ends are looked up by patch, so
    // the test still works when another sample was dropped; with all 24 samples they sit at 18 and 23.
    const auto byPatch = [&samples](int patch) {
        return std::find_if(samples.begin(), samples.end(), [patch](const PatchSample& s) { return s.patch == patch; });
    };
    const auto white = byPatch(18);
    const auto black = byPatch(23);
    if (white != samples.end() && black != samples.end() && Luma(black->colour) >= Luma(white->colour)) {
        for (auto& s : samples) {
            // Mirrors the column within its row: 18 becomes 23 and 20 becomes 21.
            s.patch = (s.patch / kColumns) * kColumns + (kColumns - 1 - s.patch % kColumns);
        }
        // Reverses each row of six in place (and keeps chart order when a sample is missing).
        std::stable_sort(samples.begin(), samples.end(),
                         [](const PatchSample& a, const PatchSample& b) { return a.patch < b.patch; });
    }
    // With fewer than six samples no correction is returned.
    if (samples.size() < 6) return std::nullopt;

    const auto& reference = ReferenceBgr();
    ColorCalibration result;
    for (int ch = 0; ch < 3; ++ch) {
        double measuredSum = 0.0;
        double referenceSum = 0.0;
        for (const auto& s : samples) {
            measuredSum += s.colour[ch];
            referenceSum += reference[s.patch][ch];
        }
        // A channel summing to 1 or less is near black in every sample, so no gain is divided out
        // of it.
        if (measuredSum <= 1.0) return std::nullopt;
        // Each gain is the ratio of summed reference values to summed measured ones; measured 1000
        // and reference 1200 give 1.2.
        result.gain[ch] = referenceSum / measuredSum;
        result.offset[ch] = 0.0;
    }
    for (const auto& s : samples) {
        result.measuredPatchColors.push_back(s.colour);
        const cv::Vec3d& ref = reference[s.patch];
        // Reference colours are rounded and clamped to bytes and stored in the same sample order
        // as the measured ones, so entry i of each list pairs up.
        result.referencePatchColors.emplace_back(ToByte(ref[0]), ToByte(ref[1]), ToByte(ref[2]));
    }
    return result;
}

cv::Mat ColorGridCalibration::ApplyCalibration(const cv::Mat& image, const ColorCalibration& calibration) {
    if (image.empty()) return {};
    cv::Mat output = image.clone();
    // A grey or other non-CV_8UC3 image throws cv::Exception here.
    CV_Assert(output.type() == CV_8UC3);
    // The per-channel scale, shift and rounding only depend on the byte value, so they are evaluated
    // once for each of the 256 values, through the same conversions, and looked up.
    cv::Mat ramp(1, 256, CV_8U);
    for (int v = 0; v < 256; ++v) ramp.at<uchar>(0, v) = static_cast<uchar>(v);
    std::vector<cv::Mat> tables(3);
    for (int ch = 0; ch < 3; ++ch) {
        cv::Mat scaled;
        ramp.convertTo(scaled, CV_32F, calibration.gain[ch], calibration.offset[ch]);
        // The float-to-byte step rounds and saturates: with gain 1.2, 200 maps to 240 and 230
        // (276) maps to 255.
        scaled.convertTo(tables[ch], CV_8U);
    }
    cv::Mat table;
    cv::merge(tables, table);
    // The 3-channel table sends each channel through its own 256 entries.
    cv::LUT(output, table, output);
    return output;
}

void ColorGridCalibration::DrawGridOverlay(cv::Mat& image, const cv::RotatedRect& rect) {
    if (image.empty()) return;
    const cv::Scalar colour(0, 255, 0);
    // About one pixel of thickness per 500 rows: 768 rows give 1 and 1500 give 3.
    const int thickness = std::max(1, image.rows / 500);
    cv::Point2f p[4];
    rect.points(p);
    cv::Point2f a = p[0], b = p[1], c = p[2], d = p[3];
    // Relabels the corners so that a to b runs along a long side and d to c along the opposite
    // one.
    if (cv::norm(p[1] - p[2]) >= cv::norm(p[0] - p[1])) {
        a = p[1];
        b = p[2];
        c = p[3];
        d = p[0];
    }
    const auto toPixel = [](const cv::Point2f& q) { return cv::Point(cvRound(q.x), cvRound(q.y)); };
    // Seven lines cross the long side as column borders, and five run along it as row borders,
    // outer edges included.
    for (int i = 0; i <= kColumns; ++i) {
        const float t = static_cast<float>(i) / kColumns;
        cv::line(image, toPixel(a + t * (b - a)), toPixel(d + t * (c - d)), colour, thickness, cv::LINE_4, 0);
    }
    for (int i = 0; i <= kRows; ++i) {
        const float t = static_cast<float>(i) / kRows;
        cv::line(image, toPixel(a + t * (d - a)), toPixel(b + t * (c - b)), colour, thickness, cv::LINE_4, 0);
    }
}

cv::Mat ColorGridCalibration::GetLargestComponent(const cv::Mat& binary) {
    CV_Assert(binary.type() == CV_8UC1);
    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(binary, labels, stats, centroids, 8, CV_32S);
    // Label 0 is the background; with no foreground the result is all zero.
    if (count <= 1) return cv::Mat::zeros(binary.size(), CV_8U);
    int best = 1;
    for (int i = 2; i < count; ++i) {
        // On equal areas the lower label is kept.
        if (stats.at<int>(i, cv::CC_STAT_AREA) > stats.at<int>(best, cv::CC_STAT_AREA)) best = i;
    }
    // The comparison yields a CV_8U mask, 255 where the label equals best and 0 elsewhere.
    cv::Mat out = labels == best;
    return out;
}

cv::Mat ColorGridCalibration::FillHoles(const cv::Mat& mask) {
    CV_Assert(mask.type() == CV_8UC1);
    cv::Mat padded;
    // The one-pixel zero border lets the flood from (0, 0) reach every background pixel joined to
    // the image edge, even when the mask covers the corner pixel.
    cv::copyMakeBorder(mask, padded, 1, 1, 1, 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::floodFill(padded, cv::Point(0, 0), cv::Scalar(255), nullptr, cv::Scalar(), cv::Scalar(), 4);
    cv::Mat outside = padded(cv::Rect(1, 1, mask.cols, mask.rows));
    cv::Mat holes;
    // After the flood, only enclosed background is still 0, so the inversion marks exactly the
    // holes. The flood uses 4-connectivity, so background joined to the outside only diagonally
    // counts as a hole.
    cv::bitwise_not(outside, holes);
    cv::Mat out;
    cv::bitwise_or(mask, holes, out);
    return out;
}

}  // namespace visionmath
