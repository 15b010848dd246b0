// Smoothing and fragment filters for ordered point sequences (item contours, laser-line points).
#pragma once

#include <vector>

#include <opencv2/core/types.hpp>

namespace cv {
class Mat;
}

namespace veredodiz {

// Gaussian smoothing along a sequence; sigma counts points and must lie in (0, 45].
struct SmoothFilterSettings {
    float fragmentGap;
    float sigma;
};

// Drops fragments whose extent is below minExtent (only its integer part counts).
struct FragmentFilterSettings {
    float fragmentGap;
    float minExtent;
    float reserved = 0.0F;  // carried by the built-in record, read by nothing
};

struct PointSeqFragResult {
    std::vector<std::vector<cv::Point2f>> fragments;
    bool closed = false;
};

// All functions are stateless and may run on several threads at once on different vectors.

// Cuts the sequence wherever consecutive points lie more than `gap` apart; for a closed sequence with
// gaps the last and the first fragment are joined into the first.
PointSeqFragResult PointSequenceFragmetation(const std::vector<cv::Point2f>& points, float gap);

// Correlates the coordinates with `kernel` along the sequence; the end points stay where they are.
void FilterPoints(std::vector<cv::Point2f>& points, const cv::Mat& kernel, int borderType);

// Correlates the coordinates with a row or column `kernel`, wrapping around both ends.
void FilterPointsCyclic(std::vector<cv::Point2f>& points, const cv::Mat& kernel, int anchor);

// Throws std::invalid_argument for a sigma outside (0, 45] before touching the points.
void ApplySmoothFilter(std::vector<cv::Point2f>& points, SmoothFilterSettings settings);

void ApplyFragmentFilter(std::vector<cv::Point2f>& points, FragmentFilterSettings settings);

}  // namespace veredodiz
