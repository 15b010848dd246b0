// Photometric stereo under the six ring-light segments: lightness average, normals, gradients, height map.
#pragma once

#include <memory>
#include <utility>
#include <vector>

namespace cv {
class Mat;
}

namespace veredodiz {

// Per-pixel weighted average of the colour images in YCrCb, mid-grey pixels weighted most; CV_8UC3.
// Images: at least one, all CV_8UC3 of one size.
std::shared_ptr<cv::Mat> LightnessAverage(const std::vector<std::shared_ptr<cv::Mat>>& images);

// Image j was taken under ring-light segment j (three to six, all CV_8UC3 of one size). Returns the
// least-squares normal map (CV_32FC3, x, y, z) and, when normalising, the magnitude map scaled to a
// maximum of 1 (CV_32F; empty otherwise). Runs its per-image work on threads of its own; call from one
// thread.
std::pair<std::shared_ptr<cv::Mat>, std::shared_ptr<cv::Mat>> ComputePhotometricStereo(
    std::vector<std::shared_ptr<cv::Mat>> images, bool normalise);

// Surface gradients (p, q) = (-nx / nz, -ny / nz) as CV_32FC2; NaN becomes 0.
cv::Mat NormalToDerivative(const cv::Mat& Normals);

// Integrates the gradients in the frequency domain over the band of radii [innerRadius, outerRadius];
// `scaledHeight` spans 0 to 1 (all 0 for a flat result).
void ComputeHeightMap(const cv::Mat& p, const cv::Mat& q, int innerRadius, int outerRadius, cv::Mat& height,
                      cv::Mat& scaledHeight, float exponent);

// The spectrum of the height from the spectra of the gradients, CV_32FC2.
cv::Mat ComputeZftVectorized(const cv::Mat& P, const cv::Mat& Q, double exponent, double innerRadius,
                             double outerRadius);

// Sets every NaN element of a CV_32F matrix (any channel count) to 0 in place.
void ReplaceNaNWithZero(cv::Mat& mat);

}  // namespace veredodiz
