// Profile-camera measurement model: raster points of the laser line and pin points within a cut-out.
#include "hubsystem/qor_system/models/profile_model.h"

#include <algorithm>
#include <cstdint>

#include <opencv2/imgproc.hpp>

namespace veredodiz {

namespace {

constexpr int kRasterRadius = 7;

// Centre of mass of rows lo .. hi - 1 of one byte column starting at data with the given row step. The
// sums are 64-bit: a tall column of bright bytes overflows 32 bits in the weighted sum.
float CentreOfMass(const uchar* data, std::size_t step, int lo, int hi, int centre) {
    std::int64_t sum = 0;
    std::int64_t sumRow = 0;
    for (int r = lo; r < hi; ++r) {
        const std::int64_t v = data[static_cast<std::size_t>(r) * step];
        sum += v;
        sumRow += v * r;
    }
    if (lo >= hi || sum == 0) {
        return static_cast<float>(centre);
    }
    return static_cast<float>(sumRow) / static_cast<float>(sum);
}

// For every column of an 8-bit image, its largest value and the first row from the top that holds it.
// The rows are scanned in blocks of at most 256, so that a column's best row within a block fits a byte
// and the inner loop works in byte lanes only (it vectorises well, unlike one mixing bytes and ints).
void ColumnMaxima(const cv::Mat& image, std::vector<uchar>& maxValue, std::vector<int>& maxRow) {
    constexpr int kBlock = 256;
    const int rows = image.rows;
    const int cols = image.cols;
    maxValue.assign(cols, 0);
    maxRow.assign(cols, 0);
    std::vector<uchar> blockValue(cols), blockRow(cols);
    uchar* bv = blockValue.data();
    uchar* br = blockRow.data();
    for (int first = 0; first < rows; first += kBlock) {
        const int last = std::min(rows, first + kBlock);
        std::copy_n(image.ptr<uchar>(first), cols, bv);
        std::fill_n(br, cols, uchar{0});
        for (int r = first + 1; r < last; ++r) {
            const uchar* p = image.ptr<uchar>(r);
            const auto offset = static_cast<uchar>(r - first);
            for (int c = 0; c < cols; ++c) {
                const bool greater = p[c] > bv[c];
                bv[c] = greater ? p[c] : bv[c];
                br[c] = greater ? offset : br[c];
            }
        }
        // A later block takes a column over only with a strictly larger value: the first row wins ties.
        for (int c = 0; c < cols; ++c) {
            if (first == 0 || bv[c] > maxValue[c]) {
                maxValue[c] = bv[c];
                maxRow[c] = first + br[c];
            }
        }
    }
}

}  // namespace

ProfileModel::ProfileModel(std::shared_ptr<devicehub::ImgModel> image) : devicehub::ImgModel(std::move(image)) {}

void ProfileModel::SetCutOutRect(cv::Rect rect) {
    cutOutRect = rect & cv::Rect(0, 0, image->cols, image->rows);
}

float ProfileModel::ComputeCenterOfMass1D(const cv::Mat& column, int centre, int radius) {
    if (centre < 0 || column.cols != 1 || radius < 0 || centre >= column.rows) {
        return static_cast<float>(centre);
    }
    // The window never needs to reach beyond the column; bounding the radius first keeps centre + radius + 1
    // from overflowing, and the bounds are formed in 64 bits all the same.
    const std::int64_t r = std::min(radius, column.rows);
    const int lo = static_cast<int>(std::max<std::int64_t>(centre - r, 0));
    const int hi = static_cast<int>(std::min<std::int64_t>(centre + r + 1, column.rows));
    return CentreOfMass(column.data, column.step[0], lo, hi, centre);
}

std::vector<cv::Point2f> ProfileModel::ExtractRasterPoints(float sensitivity) const {
    const bool useCutOut = cutOutRect && cutOutRect->width > 0;
    const cv::Mat source = useCutOut ? (*image)(*cutOutRect) : *image;
    CV_Assert(source.type() == CV_8UC1);

    // Smoothing into a new matrix equals smoothing a deep copy in place; only a region of a larger
    // matrix is copied first, so that the filter reflects at the region's own edges.
    cv::Mat work;
    cv::GaussianBlur(source.isSubmatrix() ? source.clone() : source, work, cv::Size(1, 7), 0, 0,
                     cv::BORDER_DEFAULT);

    const float levelF = ((1.0f - sensitivity) * 0.45f + 0.05f) * 255.0f;
    const double level = levelF;

    // One pass over the rows keeps each column's maximum and the first row holding it; this reads memory
    // in order, unlike a search down every strided column.
    const int rows = work.rows;
    const int cols = work.cols;
    std::vector<uchar> maxValue;
    std::vector<int> maxRow;
    ColumnMaxima(work, maxValue, maxRow);

    const float dx = useCutOut ? static_cast<float>(cutOutRect->x) : 0.0f;
    const float dy = useCutOut ? static_cast<float>(cutOutRect->y) : 0.0f;
    std::vector<cv::Point2f> points;
    for (int c = 0; c < cols; ++c) {
        if (!(maxValue[c] > level)) {
            continue;
        }
        const int centre = maxRow[c];
        const int lo = std::max(centre - kRasterRadius, 0);
        const int hi = std::min(centre + kRasterRadius + 1, rows);
        const float y = CentreOfMass(work.data + c, work.step[0], lo, hi, centre);
        points.emplace_back(static_cast<float>(c) + dx, y + dy);
    }
    return points;
}

PinPoints ProfileModel::ExtractPinPoints(bool tipsUp) const {
    if (!cutOutRect) {
        return PinPoints(image, tipsUp);
    }
    cv::Mat mask = cv::Mat::zeros(image->size(), CV_8UC1);
    cv::rectangle(mask, *cutOutRect, cv::Scalar(255), -1, cv::LINE_8, 0);
    auto restricted = std::make_shared<cv::Mat>();
    image->copyTo(*restricted, mask);
    return PinPoints(restricted, tipsUp);
}

}  // namespace veredodiz
