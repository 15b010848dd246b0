// Lightness average, least-squares photometric stereo and frequency-domain height integration.
#include "hubsystem/qor_system/processing/photometricstereo.h"

#include <algorithm>
#include <cmath>
#include <future>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "hubsystem/qor_system/processing/worker_threads.h"

namespace veredodiz {

namespace {

// This count bounds how many images are accepted and sets the size of the per-pixel arrays c and
// g.
constexpr int kLights = 6;

// Unit directions of the ring-light segments as columns (x, y, z): elevation 18 degrees, azimuths
// 120, 180, 240, 300, 0 and 60 degrees.
const cv::Matx<float, 3, kLights> kLightMatrix({
    -0.47552818F, -0.95105654F, -0.47552833F, 0.47552824F, 0.95105654F, 0.47552824F,  //
    0.82363915F, 8.3144002e-08F, -0.82363909F, -0.82363915F, 0.0F, 0.82363915F,       //
    0.309017F, 0.309017F, 0.309017F, 0.309017F, 0.309017F, 0.309017F});

// Requires a non-empty list in which every image is non-null, non-empty, 8-bit three-channel and
// the same size as the first one. Any failure throws through CV_Assert.
void CheckImages(const std::vector<std::shared_ptr<cv::Mat>>& images) {
    CV_Assert(!images.empty());
    CV_Assert(images.front() && !images.front()->empty());
    const cv::Size size = images.front()->size();
    for (const auto& image : images) {
        CV_Assert(image && !image->empty());
        CV_Assert(image->type() == CV_8UC3 && image->size() == size);
    }
}

}  // namespace

// Each pixel becomes the weighted mean of its luma and chroma over all images. The weight is 1 -
// |luma - 0.5|, which favours mid-grey. For example, lumas of 0.5 and 1.0 get weights 1 and 0.5,
// which gives (0.5 + 0.5) / 1.5 ≈ 0.667.
std::shared_ptr<cv::Mat> LightnessAverage(const std::vector<std::shared_ptr<cv::Mat>>& images) {
    CheckImages(images);
    const int rows = images.front()->rows;
    const int cols = images.front()->cols;
    const std::size_t n = images.size();
    auto result = std::make_shared<cv::Mat>(rows, cols, CV_8UC3);

    // One fused pass per pixel: float YCrCb of every image, weighted sums, back to BGR.
    cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& range) {
        constexpr float kToUnit = 1.0F / 255.0F;
        // The sum buffers are made once per parallel range and cleared for each row, so no
        // allocation happens inside the row loop.
        std::vector<float> sumY(cols), sumCr(cols), sumCb(cols), sumW(cols);
        for (int y = range.start; y < range.end; ++y) {
            std::fill(sumY.begin(), sumY.end(), 0.0F);
            std::fill(sumCr.begin(), sumCr.end(), 0.0F);
            std::fill(sumCb.begin(), sumCb.end(), 0.0F);
            std::fill(sumW.begin(), sumW.end(), 0.0F);
            for (std::size_t j = 0; j < n; ++j) {
                const uchar* src = images[j]->ptr<uchar>(y);
                float* sy = sumY.data();
                float* scr = sumCr.data();
                float* scb = sumCb.data();
                float* sw = sumW.data();
                for (int x = 0; x < cols; ++x) {
                    const float b = src[3 * x] * kToUnit;
                    const float g = src[3 * x + 1] * kToUnit;
                    const float r = src[3 * x + 2] * kToUnit;
                    const float luma = 0.299F * r + 0.587F * g + 0.114F * b;
                    const float cr = (r - luma) * 0.713F;  // chroma already centred on 0
                    const float cb = (b - luma) * 0.564F;
                    // The weight lies between 0.5 and 1, so sumW is at least 0.5 per image and is
                    // never zero at the division below.
                    const float w = 1.0F - std::fabs(luma - 0.5F);
                    sy[x] += luma * w;
                    scr[x] += cr * w;
                    scb[x] += cb * w;
                    sw[x] += w;
                }
            }
            uchar* dst = result->ptr<uchar>(y);
            for (int x = 0; x < cols; ++x) {
                const float luma = sumY[x] / sumW[x];
                const float cr = sumCr[x] / sumW[x];
                const float cb = sumCb[x] / sumW[x];
                // These are the inverse luma/chroma coefficients back to B, G and R. saturate_cast
                // clamps results outside 0..255.
                dst[3 * x] = cv::saturate_cast<uchar>((luma + 1.773F * cb) * 255.0F);
                dst[3 * x + 1] = cv::saturate_cast<uchar>((luma - 0.714F * cr - 0.344F * cb) * 255.0F);
                dst[3 * x + 2] = cv::saturate_cast<uchar>((luma + 1.403F * cr) * 255.0F);
            }
        }
    });
    return result;
}

// Image j is paired with light column j, so the images must follow the column order of
// kLightMatrix. The result holds CV_32FC3 normals and a magnitude map, which stays empty when
// normalise is false.
std::pair<std::shared_ptr<cv::Mat>, std::shared_ptr<cv::Mat>> ComputePhotometricStereo(
    std::vector<std::shared_ptr<cv::Mat>> images, bool normalise) {
    CheckImages(images);
    const std::size_t n = images.size();
    // Three lights fix a normal; with fewer the least-squares system has no unique solution.
    CV_Assert(n >= 3);
    CV_Assert(n <= static_cast<std::size_t>(kLights));
    const int rows = images.front()->rows;
    const int cols = images.front()->cols;

    // Grey image per light, each on a worker of its own; a failure surfaces at its get(). Every worker
    // is awaited before the first get(), so none still uses the images when an error leaves.
    std::vector<cv::Mat> grey(n);
    {
        std::vector<std::future<void>> tasks;
        tasks.reserve(n);
        try {
            for (std::size_t j = 0; j < n; ++j) {
                tasks.push_back(WorkerThreads::Instance().Async(
                    [&images, &grey, j] { cv::cvtColor(*images[j], grey[j], cv::COLOR_BGR2GRAY); }));
            }
        } catch (...) {
            // If starting a later task throws, the tasks already started are awaited before
            // rethrowing, because they still write into grey and read images in this frame.
            for (auto& task : tasks) task.wait();
            throw;
        }
        for (auto& task : tasks) task.wait();
        // get rethrows the first stored failure in task order. The wait loop before it has already
        // made every task finish.
        for (auto& task : tasks) task.get();
    }

    // Least-squares normals: (L L^T)^-1 L g per pixel, folded into one 3 x n matrix.
    cv::Mat lights(kLightMatrix);
    // Only the first n light directions take part, matching the n images.
    lights = lights.colRange(0, static_cast<int>(n));
    cv::Mat gram = lights * lights.t();
    cv::Mat gramInverse;
    // The 3 x 3 Gram matrix is inverted with SVD, which still gives a pseudo-inverse if the chosen
    // directions make it singular.
    cv::invert(gram, gramInverse, cv::DECOMP_SVD);
    // solve is the 3 x n matrix whose product with a pixel's n grey values gives that pixel's
    // unscaled normal.
    const cv::Mat solve = gramInverse * lights;
    // The coefficients are copied into a plain array so the per-pixel loop reads no cv::Mat.
    // Columns at n and beyond stay zero.
    float c[3][kLights] = {};
    for (int k = 0; k < 3; ++k) {
        for (std::size_t j = 0; j < n; ++j) c[k][j] = solve.at<float>(k, static_cast<int>(j));
    }

    auto normals = std::make_shared<cv::Mat>(rows, cols, CV_32FC3);
    auto magnitude = std::make_shared<cv::Mat>();
    // The magnitude map is allocated only when normalising. An empty map skips the final scaling
    // and is returned empty.
    if (normalise) magnitude->create(rows, cols, CV_32F);

    cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& range) {
        const uchar* g[kLights] = {};
        for (int y = range.start; y < range.end; ++y) {
            for (std::size_t j = 0; j < n; ++j) g[j] = grey[j].ptr<uchar>(y);
            float* out = normals->ptr<float>(y);
            float* mag = normalise ? magnitude->ptr<float>(y) : nullptr;
            for (int x = 0; x < cols; ++x) {
                float a0 = 0.0F, a1 = 0.0F, a2 = 0.0F;
                for (std::size_t j = 0; j < n; ++j) {
                    const float v = g[j][x];
                    a0 += c[0][j] * v;
                    a1 += c[1][j] * v;
                    a2 += c[2][j] * v;
                }
                if (normalise) {
                    // A pixel black under every light has no direction: 0 / 0 gives NaN.
                    const float m = std::sqrt(a0 * a0 + a1 * a1 + a2 * a2);
                    a0 /= m;
                    a1 /= m;
                    a2 /= m;
                    // The length before normalisation is stored per pixel, so the second result
                    // records how bright the surface responds, not its direction.
                    mag[x] = m;
                }
                out[3 * x] = a0;
                out[3 * x + 1] = a1;
                out[3 * x + 2] = a2;
            }
        }
    });
    // Scales the magnitudes so that the largest absolute value becomes 1.
    if (!magnitude->empty()) cv::normalize(*magnitude, *magnitude, 1.0, 0.0, cv::NORM_INF, -1);
    return {normals, magnitude};
}

// Gives the surface slopes p = -nx / nz and q = -ny / nz as two channels. Any NaN result, such as
// one from a 0 / 0 or a NaN normal, is stored as 0.
cv::Mat NormalToDerivative(const cv::Mat& Normals) {
    CV_Assert(Normals.type() == CV_32FC3);
    cv::Mat gradients(Normals.size(), CV_32FC2);
    cv::parallel_for_(cv::Range(0, Normals.rows), [&](const cv::Range& range) {
        for (int y = range.start; y < range.end; ++y) {
            const float* nrm = Normals.ptr<float>(y);
            float* out = gradients.ptr<float>(y);
            for (int x = 0; x < Normals.cols; ++x) {
                const float p = -nrm[3 * x] / nrm[3 * x + 2];
                const float q = -nrm[3 * x + 1] / nrm[3 * x + 2];
                out[2 * x] = std::isnan(p) ? 0.0F : p;
                out[2 * x + 1] = std::isnan(q) ? 0.0F : q;
            }
        }
    });
    return gradients;
}

void ReplaceNaNWithZero(cv::Mat& mat) {
    CV_Assert(mat.depth() == CV_32F);
    // reshape(1) views every channel as one single-channel matrix without copying, so patchNaNs
    // works on multi-channel input and changes mat itself.
    cv::Mat plain = mat.reshape(1);
    cv::patchNaNs(plain, 0.0);
}

// Builds the height spectrum Z = i · w · (U·P + V·Q), where w = M / max(R2^a, 1e-5) and U, V are
// signed frequency indices. Frequencies outside the band between the two radii are zeroed.
cv::Mat ComputeZftVectorized(const cv::Mat& P, const cv::Mat& Q, double exponent, double innerRadius,
                             double outerRadius) {
    CV_Assert(P.type() == CV_32FC2 && Q.type() == CV_32FC2 && P.size() == Q.size());
    const int rows = P.rows;
    const int cols = P.cols;
    cv::Mat u(1, cols, CV_32F), v(rows, 1, CV_32F);
    // Indices from the middle onward wrap to negative values. For example, cols = 8 gives 0, 1, 2,
    // 3, -4, -3, -2, -1.
    for (int i = 0; i < cols; ++i) u.at<float>(i) = static_cast<float>(i < cols / 2 ? i : i - cols);
    for (int j = 0; j < rows; ++j) v.at<float>(j) = static_cast<float>(j < rows / 2 ? j : j - rows);
    const cv::Scalar lowest(static_cast<float>(innerRadius * innerRadius));
    const cv::Scalar highest(static_cast<float>(outerRadius * outerRadius));

    cv::Mat Z(rows, cols, CV_32FC2);
    // The grid operations run band by band of a few rows: the same element-wise operations, but on
    // cache-sized grids instead of full-size temporaries, whose first touch costs more than the
    // arithmetic done in them.
    constexpr int kBand = 8;
    cv::parallel_for_(
        cv::Range(0, (rows + kBand - 1) / kBand),
        [&](const cv::Range& bands) {
            cv::Mat U, V, R2, weight, mask, M, p[2], q[2];
            for (int b = bands.start; b < bands.end; ++b) {
                // The last band may be shorter. For example, 20 rows give the bands 0–8, 8–16 and
                // 16–20.
                const cv::Range r(b * kBand, std::min(rows, (b + 1) * kBand));
                cv::repeat(u, r.size(), 1, U);
                cv::repeat(v.rowRange(r), 1, cols, V);

                // R2 = U^2 + V^2; the band mask M is 1 inside [r0^2, r1^2], 0 outside.
                cv::multiply(U, U, R2);
                cv::multiply(V, V, weight);
                cv::add(R2, weight, R2);
                // Both band limits are inclusive. The zero frequency (R2 = 0) is kept only when
                // innerRadius is 0.
                cv::inRange(R2, lowest, highest, mask);
                mask.convertTo(M, CV_32F, 1.0 / 255.0);

                // weight = M / max(R2^a, 1e-5)
                cv::pow(R2, exponent, weight);
                // The floor keeps the zero-frequency term from dividing by zero.
                cv::max(weight, 1e-5, weight);
                cv::divide(1.0, weight, weight);
                cv::multiply(weight, M, weight);

                // real = -(Pi U + Qi V) weight, imaginary = (Pr U + Qr V) weight
                cv::split(P.rowRange(r), p);
                cv::split(Q.rowRange(r), q);
                cv::multiply(p[1], U, p[1]);
                cv::multiply(q[1], V, q[1]);
                cv::addWeighted(p[1], -1.0, q[1], -1.0, 0.0, p[1]);
                cv::multiply(p[1], weight, p[1]);
                cv::multiply(p[0], U, p[0]);
                cv::multiply(q[0], V, q[0]);
                cv::add(p[0], q[0], p[0]);
                cv::multiply(p[0], weight, p[0]);

                // The real part goes first, so the negated imaginary products are placed in
                // channel 0.
                const cv::Mat parts[2] = {p[1], p[0]};
                cv::Mat out = Z.rowRange(r);
                cv::merge(parts, 2, out);
            }
        },
        (rows + kBand - 1) / kBand);
    return Z;
}

// Takes the DFT of each slope map, integrates in the frequency domain and inverts with scaling.
// height is the negated real part, and scaledHeight is the same map shifted and scaled into [0,
// 1].
void ComputeHeightMap(const cv::Mat& p, const cv::Mat& q, int innerRadius, int outerRadius, cv::Mat& height,
                      cv::Mat& scaledHeight, float exponent) {
    cv::Mat P, Q;
    cv::dft(p, P, cv::DFT_COMPLEX_OUTPUT);
    cv::dft(q, Q, cv::DFT_COMPLEX_OUTPUT);
    cv::Mat Z = ComputeZftVectorized(P, Q, exponent, innerRadius, outerRadius);
    // Releasing the spectra before the inverse transform lowers peak memory use.
    P.release();
    Q.release();
    cv::idft(Z, Z, cv::DFT_SCALE);
    cv::extractChannel(Z, height, 0);
    Z.release();
    cv::subtract(0.0, height, height);

    height.copyTo(scaledHeight);
    double lo = 0.0, hi = 0.0;
    cv::minMaxLoc(scaledHeight, &lo, &hi);
    cv::subtract(scaledHeight, cv::Scalar(lo), scaledHeight);
    // A flat map (hi equal to lo) stays all zero instead of being divided by zero.
    if (hi != lo) cv::multiply(scaledHeight, cv::Scalar(1.0 / (hi - lo)), scaledHeight);
}

}  // namespace veredodiz
