// Pin-point extraction: gaps under the line's tips, flank fits and their intersections.
#include "hubsystem/qor_system/models/pin_points.h"

#include <algorithm>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "hubsystem/qor_system/processing/triangle_filter.h"
#include "visionmath/contour_processor.h"
#include "visionmath/mat_ext.h"

namespace veredodiz {

namespace {

// Bright-line mask: pixels at least as bright as the mean of the local average and the brightest value in
// a tall window of the same columns, plus a small margin, then widened a little.
cv::Mat LineMask(const cv::Mat& blurred) {
    // Each pixel's level is the mean of its 71 x 71 average and the maximum over 5 columns by 450
    // rows, plus 3; a mean of 40 and maximum of 200 give 123.
    cv::Mat dmax;
    cv::dilate(blurred, dmax, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, 450)), cv::Point(-1, -1), 1,
               cv::BORDER_DEFAULT);
    cv::Mat mean;
    cv::blur(blurred, mean, cv::Size(71, 71), cv::Point(-1, -1), cv::BORDER_DEFAULT);
    cv::Mat dmaxF;
    cv::Mat meanF;
    dmax.convertTo(dmaxF, CV_32F);
    mean.convertTo(meanF, CV_32F);
    cv::Mat levelF = (meanF + dmaxF) * 0.5;
    cv::add(levelF, cv::Scalar(3), levelF);
    cv::Mat level;
    // The 8-bit conversion rounds and saturates, so a level above 255 becomes 255 and only pixels
    // of 255 can pass there.
    levelF.convertTo(level, CV_8U);

    cv::Mat mask;
    cv::compare(blurred, level, mask, cv::CMP_GE);
    // The 5 x 5 ellipse widens the mask by 2 pixels on each side.
    cv::morphologyEx(mask, mask, cv::MORPH_DILATE, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(5, 5)),
                     cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
    return mask;
}

// Returns the highest point (smallest y) when the tips point up, otherwise the lowest; on ties the
// first in contour order wins, and the contour must not be empty.
cv::Point TipOf(const std::vector<cv::Point>& contour, bool tipsUp) {
    cv::Point tip = contour.front();
    for (const cv::Point& p : contour) {
        if (tipsUp ? p.y < tip.y : p.y > tip.y) {
            tip = p;
        }
    }
    return tip;
}

}  // namespace

PinPoints::PinPoints(std::shared_ptr<cv::Mat> image, bool tipsUp) {
    CV_Assert(image != nullptr);
    cv::Mat blurred;
    cv::GaussianBlur(*image, blurred, cv::Size(3, 3), 0, 0, cv::BORDER_DEFAULT);

    const cv::Mat mask = LineMask(blurred);
    cv::Mat line;
    // Keeps the blurred values under the mask and zeroes everything else, which is what FittLine
    // skips.
    blurred.copyTo(line, mask);

    // The gaps: what a horizontal closing fills between parts of the line in the same row.
    auto gaps = std::make_shared<cv::Mat>();
    cv::morphologyEx(mask, *gaps, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(83, 1)),
                     cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
    // Subtracting the mask leaves only the pixels the closing filled in, that is, the gaps
    // themselves.
    cv::subtract(*gaps, mask, *gaps);

    visionmath::ContourProcessor contours(gaps);
    // The filters run in order, so the triangle filter sees only contours that passed the
    // dimension filter.
    contours.ReduceByFilter(visionmath::DimensionFilter(32, 100, 7, 35));
    contours.ReduceByFilter(TriangleFilter(15, 1, tipsUp, -1, 8));

    const cv::Rect imageRect(0, 0, image->cols, image->rows);
    for (const visionmath::ContourStats& gap : contours.stats) {
        const cv::Point tip = TipOf(gap.contour, tipsUp);
        const cv::Rect& b = gap.boundingRect;
        // For a box (100, 50, 40, 20) with tip x 118: left is (98, 35, 18, 50) and right is (120,
        // 35, 22, 50), each reaching 15 rows above and below the gap.
        const cv::Rect left(b.x - 2, b.y - 15, tip.x - b.x, b.height + 30);
        const cv::Rect right(tip.x + 2, b.y - 15, b.x + b.width - tip.x, b.height + 30);
        // A gap whose flank windows reach past the image edge is skipped entirely and records no
        // rects.
        if ((left & imageRect) != left || (right & imageRect) != right) {
            continue;
        }
        // A gap whose flanks cannot be fitted yields no point; the others still count.
        try {
            // The rects are recorded before the fit, so a gap whose fit fails still adds to
            // leftRects and rightRects, and the rect lists can outgrow points.
            leftRects.push_back(left);
            rightRects.push_back(right);
            const auto point =
                visionmath::FindIntersection(PinFit::FittLine(left, line), PinFit::FittLine(right, line));
            // A flank pair that yields no intersection adds no point but keeps its rects.
            if (point) {
                points.push_back(*point);
            }
        } catch (...) {
        }
    }
    // Points are ordered left to right, while the rect lists keep detection order, so point i need
    // not belong to rect i.
    std::sort(points.begin(), points.end(), [](const cv::Point2f& a, const cv::Point2f& b) { return a.x < b.x; });
}

// Built from ready points; the rect lists stay empty.
PinPoints::PinPoints(std::vector<cv::Point2f> points) : points(std::move(points)) {}

std::shared_ptr<cv::Mat> PinPoints::getPointsMatrix() const {
    // An N x 2 float matrix, row i holding x and y of point i; with no points it has 0 rows.
    auto m = std::make_shared<cv::Mat>(cv::Mat::zeros(static_cast<int>(points.size()), 2, CV_32F));
    for (std::size_t i = 0; i < points.size(); ++i) {
        float* row = m->ptr<float>(static_cast<int>(i));
        row[0] = points[i].x;
        row[1] = points[i].y;
    }
    return m;
}

// For each column, takes the intensity-weighted mean row of the non-zero pixels: 100 at row 10 and
// 50 at row 13 give row 11; the returned line is direction then point, as fitLine gives it.
cv::Vec4f PinFit::FittLine(cv::Rect region, const cv::Mat& lineImage) {
    CV_Assert(lineImage.type() == CV_8UC1);
    std::vector<cv::Point2f> centres;
    // A negative width adds no centres, so the call throws just as for a region without line
    // pixels.
    if (region.width >= 0) {
        // The fit takes width + 1 columns; none may be read outside the image.
        const int c0 = std::max(region.x, 0);
        // The right end is inclusive, so the fit reads x through x + width, capped at the last
        // column.
        const int c1 = std::min(region.x + region.width, lineImage.cols - 1);
        const int r0 = std::max(region.y, 0);
        const int r1 = std::min(region.y + region.height, lineImage.rows);
        for (int c = c0; c <= c1; ++c) {
            double sum = 0.0;
            double sumRow = 0.0;
            for (int r = r0; r < r1; ++r) {
                const uchar v = lineImage.at<uchar>(r, c);
                if (v == 0) {
                    continue;
                }
                sum += v;
                sumRow += static_cast<float>(r) * static_cast<float>(v);
            }
            // A column with no line pixel gives no centre rather than a row of 0.
            if (sum > 0) {
                centres.emplace_back(static_cast<float>(c), static_cast<float>(sumRow / sum));
            }
        }
    }
    if (centres.empty()) {
        throw std::runtime_error("No valid points for fitting a line.");
    }
    cv::Vec4f line;
    cv::fitLine(centres, line, cv::DIST_L2, 0, 0.01, 0.01);
    return line;
}

}  // namespace veredodiz
