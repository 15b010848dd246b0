// Matrix helpers and the intersection of two fitted 2-D lines.
#pragma once

#include <optional>
#include <string>

#include <opencv2/core.hpp>

namespace visionmath {

// Intersection of two lines given as (vx, vy, x0, y0), the form cv::fitLine returns.
// Empty for (nearly) parallel lines. Any thread.
std::optional<cv::Point2f> FindIntersection(const cv::Vec4f& a, const cv::Vec4f& b);

// Stateless matrix helpers; every operation may run on any thread.
class MatExt {
public:
    // Writes m to path (format from the extension) after mapping it to 8 or 16 bits and at most three
    // channels. Creates the parent folder when the path has one. Throws std::runtime_error when nothing
    // was written; folder and OpenCV errors reach the caller.
    static void SaveOnDisk(const std::string& path, const cv::Mat& m);

    // Embeds the top-left 3 x 3 block of m (CV_32FC1 or CV_64FC1, at least 3 x 3) into a 4 x 4 matrix
    // with 1 at (3, 3).
    static cv::Mat M3ToM4(const cv::Mat& m);

    static std::string ToStringC(const cv::Mat& m, int precision);
    static void Show(const cv::Mat& m, int precision);
    static void ShowSize(const cv::Mat& m);
    // 8-bit form of a CV_32FC1 or CV_32FC3 image holding values 0 .. 1; a deep copy of anything else.
    static cv::Mat ToBitmapU(const cv::Mat& m);
    // Copy of a CV_64FC1 matrix with every column scaled to Euclidean length 1.
    static cv::Mat NormalizeCol(const cv::Mat& m);
    // Scales every row of m, in place, to Euclidean length 1.
    static void NormalizeRows(cv::Mat& m);
};

}  // namespace visionmath
