// Outer contours, their statistics and the contour filters.
#include "visionmath/contour_processor.h"

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <unordered_set>

#include <opencv2/imgproc.hpp>

namespace visionmath {

namespace {

// Fills the whole area enclosed by the contour with value, so labels cover interiors and not only
// outlines.
void PaintContour(cv::Mat& labels, const std::vector<cv::Point>& contour, int value) {
    // A header over the contour's own points: no copy of the contour per paint.
    const cv::Mat points(contour, false);
    cv::drawContours(labels, std::vector<cv::Mat>{points}, -1, cv::Scalar(value), cv::FILLED, cv::LINE_8,
                     cv::noArray(), INT_MAX, cv::Point(0, 0));
}

ContourStats MakeStats(int index, std::vector<cv::Point> contour) {
    ContourStats s;
    s.index = index;
    s.boundingRect = cv::boundingRect(contour);
    const cv::Rect& b = s.boundingRect;

    // Per-row and per-column extremes, indexed relative to the bounding rectangle; INT_MAX marks a
    // row or column with no point. Every point lies inside the rectangle, so the indices stay in
    // range.
    std::vector<int> rowMin(b.height, INT_MAX), rowMax(b.height, INT_MIN);
    std::vector<int> colMin(b.width, INT_MAX), colMax(b.width, INT_MIN);
    for (const cv::Point& p : contour) {
        const int r = p.y - b.y;
        const int c = p.x - b.x;
        rowMin[r] = std::min(rowMin[r], p.x);
        rowMax[r] = std::max(rowMax[r], p.x);
        colMin[c] = std::min(colMin[c], p.y);
        colMax[c] = std::max(colMax[c], p.y);
    }
    // For example, points (2,5), (7,5) and (4,6) give row spans (5,2,7) and (6,4,4), and column
    // spans (2,5,5), (4,6,6) and (7,5,5).
    for (int r = 0; r < b.height; ++r) {
        if (rowMin[r] != INT_MAX) {
            s.rowSpans.emplace_back(b.y + r, rowMin[r], rowMax[r]);
        }
    }
    for (int c = 0; c < b.width; ++c) {
        if (colMin[c] != INT_MAX) {
            s.columnSpans.emplace_back(b.x + c, colMin[c], colMax[c]);
        }
    }
    // The contour is moved in only after the bounding rectangle and spans were read from it.
    s.contour = std::move(contour);
    return s;
}

}  // namespace

DimensionFilter::DimensionFilter(int minWidth, int maxWidth, int minHeight, int maxHeight)
    : minWidth(minWidth), maxWidth(maxWidth), minHeight(minHeight), maxHeight(maxHeight) {}

bool DimensionFilter::Evaluate(const ContourStats& stats) const {
    const cv::Rect& b = stats.boundingRect;
    // Both bounds are inclusive: a 10 x 4 box passes DimensionFilter(10, 20, 4, 4).
    return minWidth <= b.width && b.width <= maxWidth && minHeight <= b.height && b.height <= maxHeight;
}

ContourProcessor::ContourProcessor(std::shared_ptr<cv::Mat> image) {
    CV_Assert(image != nullptr);
    if (image->type() != CV_8UC1) {
        throw std::runtime_error("Input image must be a binary image (CV_8UC1).");
    }
    std::vector<std::vector<cv::Point>> contours;
    // CHAIN_APPROX_NONE keeps every boundary pixel, so the spans see the whole outline.
    // RETR_EXTERNAL leaves holes and nested contours out.
    cv::findContours(*image, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE, cv::Point(0, 0));

    labels = cv::Mat::zeros(image->size(), CV_16UC1);
    stats.reserve(contours.size());
    // Numbering starts at 1 so that label 0 stays background; stats entry i gets index i + 1.
    int k = 1;
    for (auto& contour : contours) {
        stats.push_back(MakeStats(k, std::move(contour)));
        PaintContour(labels, stats.back().contour, k);
        ++k;
    }
}

void ContourProcessor::ReduceByFilter(const ContourFilter& filter) {
    std::vector<int> rejected;
    for (const ContourStats& s : stats) {
        if (!filter.Evaluate(s)) {
            // Indices are collected first and removed in one pass, so stats is not changed while
            // it is being iterated.
            rejected.push_back(s.index);
        }
    }
    RemoveContoursByIndex(rejected);
}

void ContourProcessor::RemoveContoursByIndex(const std::vector<int>& indices) {
    // One hash look-up per entry keeps a filter pass over tens of thousands of contours linear.
    const std::unordered_set<int> removed(indices.begin(), indices.end());
    cv::Mat newLabels = cv::Mat::zeros(labels.size(), CV_16UC1);
    std::vector<bool> keep(stats.size());
    // Painting runs before stats is touched, so if OpenCV throws here, stats and labels stay as
    // they were. The k-th kept contour gets k here and in the compaction below: removing {2} from
    // 1, 2, 3 leaves 1 and renumbers 3 to 2.
    int k = 1;
    for (std::size_t i = 0; i < stats.size(); ++i) {
        keep[i] = removed.count(stats[i].index) == 0;
        if (keep[i]) {
            PaintContour(newLabels, stats[i].contour, k);
            ++k;
        }
    }

    // Nothing fails from here on: the kept entries move forward in place, in their order.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < stats.size(); ++i) {
        if (keep[i]) {
            if (kept != i) {
                stats[kept] = std::move(stats[i]);
            }
            stats[kept].index = static_cast<int>(kept) + 1;
            ++kept;
        }
    }
    stats.erase(stats.begin() + static_cast<std::ptrdiff_t>(kept), stats.end());
    // The label image is replaced only now, matching the renumbered stats.
    labels = newLabels;
}

}  // namespace visionmath
