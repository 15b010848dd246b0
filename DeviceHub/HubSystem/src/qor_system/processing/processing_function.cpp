// Fragmentation, Gaussian smoothing and fragment filtering of point sequences.
#include "hubsystem/qor_system/processing/processing_function.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

namespace veredodiz {

namespace {

// Together with the kernel length 2·trunc(2σ) + 1, this limit caps the kernel at 181 taps.
constexpr float kMaxSigma = 45.0F;

float SquaredDistance(const cv::Point2f& a, const cv::Point2f& b) {
    const cv::Point2f d = a - b;
    return d.x * d.x + d.y * d.y;
}

}  // namespace

// Splits the sequence wherever two neighbours are farther apart than gap, comparing squared
// distances. For example, x = 0, 1, 10, 11 with gap 2 gives [0, 1] and [10, 11]. Fewer than two
// points give one fragment holding them, and closed keeps its default.
PointSeqFragResult PointSequenceFragmetation(const std::vector<cv::Point2f>& points, float gap) {
    PointSeqFragResult result;
    if (points.size() < 2) {
        result.fragments.push_back(points);
        return result;
    }
    const float gap2 = gap * gap;
    result.closed = gap2 >= SquaredDistance(points.front(), points.back());

    std::vector<cv::Point2f> current{points.front()};
    for (std::size_t i = 1; i < points.size(); ++i) {
        if (SquaredDistance(points[i], points[i - 1]) > gap2) {
            result.fragments.push_back(std::move(current));
            current.clear();
        }
        current.push_back(points[i]);
    }
    result.fragments.push_back(std::move(current));

    // When the ends meet, the last fragment is joined in front of the first, so a run that crosses
    // the start point becomes one fragment.
    if (result.closed && result.fragments.size() >= 2) {
        auto& last = result.fragments.back();
        last.insert(last.end(), result.fragments.front().begin(), result.fragments.front().end());
        result.fragments.front() = std::move(last);
        result.fragments.pop_back();
    }
    return result;
}

void FilterPoints(std::vector<cv::Point2f>& points, const cv::Mat& kernel, int borderType) {
    CV_Assert(!points.empty());
    CV_Assert(kernel.type() == CV_32F || kernel.type() == CV_64F);
    const int n = static_cast<int>(points.size());
    cv::Mat xs(n, 1, CV_32F), ys(n, 1, CV_32F);
    for (int i = 0; i < n; ++i) {
        xs.at<float>(i) = points[i].x;
        ys.at<float>(i) = points[i].y;
    }
    cv::Mat fx, fy;
    // x and y are filtered as separate columns with the same kernel and border.
    cv::filter2D(xs, fx, -1, kernel, cv::Point(-1, -1), 0, borderType);
    cv::filter2D(ys, fy, -1, kernel, cv::Point(-1, -1), 0, borderType);
    std::vector<cv::Point2f> out(n);
    for (int i = 0; i < n; ++i) out[i] = cv::Point2f(fx.at<float>(i), fy.at<float>(i));
    // The ends are put back to their original values, so smoothing never moves a fragment's
    // endpoints.
    out.front() = points.front();
    out.back() = points.back();
    points = std::move(out);
}

// Filters with wrap-around indexing: output i sums k[j] · points[(i + j - anchor) mod n]. For
// example, with n = 5, K = 3 and anchor 1, output 0 reads points 4, 0 and 1. A negative anchor
// means the kernel's middle.
void FilterPointsCyclic(std::vector<cv::Point2f>& points, const cv::Mat& kernel, int anchor) {
    CV_Assert(!points.empty());
    CV_Assert(!kernel.empty());
    CV_Assert(kernel.type() == CV_32F || kernel.type() == CV_64F);
    CV_Assert(kernel.rows == 1 || kernel.cols == 1);
    const int K = kernel.rows * kernel.cols;
    std::vector<double> k(K);
    for (int j = 0; j < K; ++j) {
        k[j] = kernel.type() == CV_32F ? static_cast<double>(kernel.at<float>(j)) : kernel.at<double>(j);
    }
    if (anchor < 0) anchor = K / 2;
    CV_Assert(anchor >= 0 && anchor < K);

    const long n = static_cast<long>(points.size());
    std::vector<cv::Point2f> out(n);
    for (long i = 0; i < n; ++i) {
        double sx = 0.0, sy = 0.0;
        for (int j = 0; j < K; ++j) {
            // The C++ remainder keeps the sign of the left side, so negative results are moved
            // into range here.
            long idx = (i + j - anchor) % n;
            if (idx < 0) idx += n;
            sx += k[j] * points[idx].x;
            sy += k[j] * points[idx].y;
        }
        out[i] = cv::Point2f(static_cast<float>(sx), static_cast<float>(sy));
    }
    points = std::move(out);
}

void ApplySmoothFilter(std::vector<cv::Point2f>& points, SmoothFilterSettings settings) {
    const float sigma = settings.sigma;
    // Written so that a NaN sigma fails too.
    if (!(0.0F < sigma && sigma <= kMaxSigma)) throw std::invalid_argument("Sigma must be in range (0.0, 45.0]");
    const float twoSigma = 2.0F * sigma;
    // For example, σ = 1.5 gives 2·3 + 1 = 7 taps. A sequence shorter than the kernel is returned
    // unchanged.
    const int length = 2 * static_cast<int>(std::trunc(twoSigma)) + 1;
    if (points.size() < static_cast<std::size_t>(length)) return;

    const cv::Mat kernel = cv::getGaussianKernel(length, sigma, CV_32F);
    PointSeqFragResult frag = PointSequenceFragmetation(points, settings.fragmentGap);

    // Wrap around only a sequence that closes on itself without a gap; a joined fragment ends at the
    // two sides of a gap, which must not be blended together, so it is smoothed as an open one.
    const float gap2 = settings.fragmentGap * settings.fragmentGap;
    // Wrap-around applies only when the whole sequence is one fragment whose own ends lie within
    // the gap.
    const bool wrap = frag.closed && frag.fragments.size() == 1 &&
                      SquaredDistance(frag.fragments.front().front(), frag.fragments.front().back()) <= gap2;

    std::vector<cv::Point2f> out;
    out.reserve(points.size());
    for (auto& fragment : frag.fragments) {
        if (wrap) {
            FilterPointsCyclic(fragment, kernel, -1);
        } else {
            FilterPoints(fragment, kernel, cv::BORDER_REFLECT);
        }
        out.insert(out.end(), fragment.begin(), fragment.end());
    }
    points = std::move(out);
}

// Keeps only the fragments whose bounding box has a larger side of at least trunc(minExtent), in
// their original order. For example, minExtent 4.7 gives 4, so a fragment spanning 4.0 is kept.
void ApplyFragmentFilter(std::vector<cv::Point2f>& points, FragmentFilterSettings settings) {
    if (points.size() < 2) return;
    const PointSeqFragResult frag = PointSequenceFragmetation(points, settings.fragmentGap);
    const float threshold = std::trunc(settings.minExtent);

    std::vector<cv::Point2f> out;
    for (const auto& fragment : frag.fragments) {
        float minX = fragment.front().x, maxX = minX, minY = fragment.front().y, maxY = minY;
        for (const auto& p : fragment) {
            minX = std::min(minX, p.x);
            maxX = std::max(maxX, p.x);
            minY = std::min(minY, p.y);
            maxY = std::max(maxY, p.y);
        }
        // A single-point fragment has extent 0, so it survives only when the threshold is 0 or
        // below.
        const float extent = std::max(maxX - minX, maxY - minY);
        if (extent >= threshold) out.insert(out.end(), fragment.begin(), fragment.end());
    }
    points = std::move(out);
}

}  // namespace veredodiz
