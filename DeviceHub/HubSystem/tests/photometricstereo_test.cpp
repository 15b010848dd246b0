// Tests of the lightness average, photometric stereo normals, gradients and height integration.
#include "hubsystem/qor_system/processing/photometricstereo.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cmath>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "testsupport/synthetic_photo.h"

namespace {

using veredodiz::ComputeHeightMap;
using veredodiz::ComputePhotometricStereo;
using veredodiz::ComputeZftVectorized;
using veredodiz::LightnessAverage;
using veredodiz::NormalToDerivative;
using veredodiz::ReplaceNaNWithZero;

using Images = std::vector<std::shared_ptr<cv::Mat>>;

// Wraps each matrix in its own shared pointer; the copied cv::Mat headers still share pixel data
// with the inputs.
Images Share(const std::vector<cv::Mat>& images) {
    Images shared;
    for (const auto& m : images) shared.push_back(std::make_shared<cv::Mat>(m));
    return shared;
}

// Passes only when call throws a cv::Exception with code StsAssert. A non-empty condition must
// also equal the failed assertion's text, while an empty one accepts any assertion.
void ExpectAssertion(const std::function<void()>& call, const std::string& condition = {}) {
    try {
        call();
        ADD_FAILURE() << "no assertion " << condition;
    } catch (const cv::Exception& e) {
        EXPECT_EQ(e.code, cv::Error::StsAssert);
        if (!condition.empty()) {
            EXPECT_EQ(e.err, condition);
        }
    }
}

// The average as plain whole-image float operations, step by step.
cv::Mat ReferenceLightnessAverage(const std::vector<cv::Mat>& images) {
    const cv::Size size = images.front().size();
    cv::Mat sy = cv::Mat::zeros(size, CV_32F), scr = sy.clone(), scb = sy.clone(), sw = sy.clone();
    for (const auto& image : images) {
        cv::Mat f, ycc;
        image.convertTo(f, CV_32FC3, 1.0 / 255.0);
        cv::cvtColor(f, ycc, cv::COLOR_BGR2YCrCb);
        cv::Mat ch[3];
        cv::split(ycc, ch);
        // The weight w = 1 - |Y - 0.5| ranges from 0.5 at Y = 0 or 1 up to 1 at Y = 0.5.
        // Well-exposed pixels therefore count up to twice as much, and the summed weight sw is
        // never zero.
        cv::Mat w = 1.0 - cv::abs(ch[0] - 0.5);
        sy += ch[0].mul(w);
        // The chroma channels are averaged as offsets from 0.5 with the same weights, then shifted
        // back at the end.
        scr += (ch[1] - 0.5).mul(w);
        scb += (ch[2] - 0.5).mul(w);
        sw += w;
    }
    std::vector<cv::Mat> ycc{sy / sw, scr / sw + 0.5, scb / sw + 0.5};
    cv::Mat merged, bgr, out;
    cv::merge(ycc, merged);
    cv::cvtColor(merged, bgr, cv::COLOR_YCrCb2BGR);
    // Converts back to 8 bits; convertTo rounds and saturates, so the reference carries the same
    // kind of rounding as an 8-bit result.
    bgr.convertTo(out, CV_8UC3, 255.0);
    return out;
}

// How many values of two 8-bit images differ at all.
int DifferingValues(const cv::Mat& a, const cv::Mat& b) {
    // a != b marks each differing channel value with 255, and reshape(1) views the three channels
    // as one, so countNonZero counts values rather than pixels.
    const cv::Mat differ = a != b;
    return cv::countNonZero(differ.reshape(1));
}

TEST(LightnessAverage, MatchesThePlainComputation) {
    std::vector<cv::Mat> images(6);
    // A fixed seed keeps the random images the same on every run, and with them the count of
    // values that sit on a rounding edge.
    cv::RNG rng(7);
    for (auto& image : images) {
        image = cv::Mat(200, 300, CV_8UC3);
        rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    }
    // Puts the extremes Y = 0 and Y = 1, each with weight 0.5, into the sums at one pixel.
    images[0].at<cv::Vec3b>(0, 0) = {0, 0, 0};
    images[1].at<cv::Vec3b>(0, 0) = {255, 255, 255};
    const auto average = LightnessAverage(Share(images));
    ASSERT_EQ(average->type(), CV_8UC3);
    const cv::Mat reference = ReferenceLightnessAverage(images);
    // The float sums run in another order than the reference's, so a value on a rounding edge may land one
    // step away; such values are rare (none to three of 180 000 on such images). A systematic rounding or
    // scaling fault moves a large share of them.
    EXPECT_LE(cv::norm(*average, reference, cv::NORM_INF), 1.0);
    EXPECT_LE(DifferingValues(*average, reference), 10);

    // A single image, averaged with itself, must come back within one step of unchanged, because
    // its weight cancels out.
    const auto single = LightnessAverage(Share({images[2]}));
    EXPECT_LE(cv::norm(*single, images[2], cv::NORM_INF), 1.0);
    EXPECT_LE(DifferingValues(*single, images[2]), 10);
}

TEST(LightnessAverage, RefusesBadInput) {
    // Only the empty list has its assertion text checked; the empty image, the null pointer and
    // the mismatched sizes need only raise some assertion.
    ExpectAssertion([] { LightnessAverage({}); }, "!images.empty()");
    ExpectAssertion([] { LightnessAverage({std::make_shared<cv::Mat>()}); });
    ExpectAssertion([] { LightnessAverage({nullptr}); });
    ExpectAssertion([] {
        LightnessAverage({std::make_shared<cv::Mat>(4, 4, CV_8UC3), std::make_shared<cv::Mat>(5, 4, CV_8UC3)});
    });
}

TEST(PhotometricStereo, HemisphereNormalsAreLeastSquaresNormals) {
    const cv::Size size(121, 121);
    const cv::Point2d centre(60, 60);
    // Unit normals of a hemisphere of radius 55 centred in a 121 by 121 image, rendered under the
    // ring of lights.
    const auto surface = synthetic::Hemisphere(centre, 55.0);
    const auto images = synthetic::RenderLambertian(size, surface, synthetic::RingLights(), 400.0);

    // The first three, four or five segments fix the normals as well as all six do.
    for (std::size_t count = 3; count < images.size(); ++count) {
        SCOPED_TRACE(count);
        const std::vector<cv::Mat> some(images.begin(), images.begin() + static_cast<std::ptrdiff_t>(count));
        const auto fewer = ComputePhotometricStereo(Share(some), true).first;
        double worst = 0.0;
        for (int y = 0; y < size.height; ++y) {
            for (int x = 0; x < size.width; ++x) {
                const cv::Vec3d truth = surface(x, y);
                // Only pixels whose true normal lies within 15 degrees of the z axis are checked
                // (z >= cos 15 deg, about 0.966); steeper flanks are left out.
                if (truth[2] < std::cos(15.0 * CV_PI / 180.0)) continue;
                const cv::Vec3f n = fewer->at<cv::Vec3f>(y, x);
                // The cosine is clamped to 1, so rounding just above 1 cannot make acos return
                // NaN.
                const double cosine = std::min(1.0, truth.dot(cv::Vec3d(n[0], n[1], n[2])));
                worst = std::max(worst, std::acos(cosine) * 180.0 / CV_PI);
            }
        }
        // The worst angle over the checked pixels must stay under half a degree.
        EXPECT_LT(worst, 0.5);
    }

    const auto [normals, magnitude] = ComputePhotometricStereo(Share(images), true);
    ASSERT_EQ(normals->type(), CV_32FC3);
    ASSERT_EQ(magnitude->type(), CV_32F);

    int checked = 0;
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            const cv::Vec3d truth = surface(x, y);
            if (truth[2] < std::cos(15.0 * CV_PI / 180.0)) continue;
            const cv::Vec3f n = normals->at<cv::Vec3f>(y, x);
            const double cosine = std::min(1.0, truth.dot(cv::Vec3d(n[0], n[1], n[2])));
            EXPECT_LT(std::acos(cosine) * 180.0 / CV_PI, 0.5) << x << "," << y;
            // With normalisation on, each normal must be a unit vector.
            EXPECT_NEAR(cv::norm(n), 1.0, 1e-5);
            ++checked;
        }
    }
    // Makes sure the angular check covered a fair area of more than 500 pixels.
    EXPECT_GT(checked, 500);

    // Black under every light: no normal, and a zero gradient.
    const cv::Vec3f corner = normals->at<cv::Vec3f>(0, 0);
    EXPECT_TRUE(std::isnan(corner[0]) && std::isnan(corner[1]) && std::isnan(corner[2]));
    EXPECT_EQ(magnitude->at<float>(0, 0), 0.0F);
    // NormalToDerivative turns the NaN normal into a zero gradient instead of passing the NaN on.
    const cv::Mat gradients = NormalToDerivative(*normals);
    EXPECT_EQ(gradients.at<cv::Vec2f>(0, 0), cv::Vec2f(0, 0));
    double lo = 0, hi = 0;
    cv::minMaxLoc(*magnitude, &lo, &hi);
    // The magnitude map is scaled so that its largest value is 1.
    EXPECT_FLOAT_EQ(static_cast<float>(hi), 1.0F);
}

TEST(PhotometricStereo, EvenlyLitFlatSurface) {
    // Six copies of one uniform grey image: with every light giving the same value, the recovered
    // normal points straight along z.
    const std::vector<cv::Mat> images(6, cv::Mat(8, 9, CV_8UC3, cv::Scalar::all(100)));
    const auto [normals, magnitude] = ComputePhotometricStereo(Share(images), true);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 9; ++x) {
            const cv::Vec3f n = normals->at<cv::Vec3f>(y, x);
            EXPECT_NEAR(n[0], 0.0F, 1e-6);
            EXPECT_NEAR(n[1], 0.0F, 1e-6);
            EXPECT_NEAR(n[2], 1.0F, 1e-6);
            EXPECT_FLOAT_EQ(magnitude->at<float>(y, x), 1.0F);
        }
    }
    // Unnormalised: the least-squares vector scaled by the grey value, no magnitude map.
    const auto [raw, none] = ComputePhotometricStereo(Share(images), false);
    EXPECT_TRUE(none->empty());
    const cv::Vec3f v = raw->at<cv::Vec3f>(3, 4);
    EXPECT_NEAR(v[0], 0.0F, 1e-4);
    EXPECT_NEAR(v[1], 0.0F, 1e-4);
    // The expected z is the grey value 100 divided by sin 18 deg, about 323.6.
    EXPECT_NEAR(v[2], 100.0F / std::sin(18.0 * CV_PI / 180.0), 1e-3);
}

TEST(PhotometricStereo, RefusesBadInput) {
    const auto colour = [] { return std::make_shared<cv::Mat>(4, 4, CV_8UC3, cv::Scalar::all(50)); };
    // An empty list, an empty image, a null pointer, a size mismatch, a single-channel image and
    // seven images must each be refused by an assertion.
    ExpectAssertion([] { ComputePhotometricStereo({}, true); }, "!images.empty()");
    ExpectAssertion([&] { ComputePhotometricStereo({colour(), std::make_shared<cv::Mat>()}, true); });
    ExpectAssertion([&] { ComputePhotometricStereo({colour(), nullptr}, true); });
    ExpectAssertion([&] { ComputePhotometricStereo({colour(), std::make_shared<cv::Mat>(4, 5, CV_8UC3)}, true); });
    ExpectAssertion([&] { ComputePhotometricStereo({std::make_shared<cv::Mat>(4, 4, CV_8UC1)}, true); });
    ExpectAssertion([&] { ComputePhotometricStereo(Images(7, colour()), true); });
    // One or two lights leave the normal undetermined.
    ExpectAssertion([&] { ComputePhotometricStereo({colour()}, true); }, "n >= 3");
    ExpectAssertion([&] { ComputePhotometricStereo({colour(), colour()}, false); }, "n >= 3");
}

// Every request runs the per-image work; OpenCV keeps data for each thread that ever called into it,
// so a fresh thread per image and request made the service's heap grow by some kilobytes per request.
TEST(PhotometricStereo, RepeatedCallsLeaveTheHeapAsItWas) {
    // Counts the bytes held through glibc's allocator, as reported by mallinfo2: uordblks covers
    // allocated heap chunks and hblkhd the memory in mmapped blocks.
    const auto inUse = [] {
        const struct mallinfo2 info = ::mallinfo2();
        return static_cast<long>(info.uordblks + info.hblkhd);
    };
    Images images;
    for (int j = 0; j < 6; ++j) {
        images.push_back(std::make_shared<cv::Mat>(16, 16, CV_8UC3, cv::Scalar(40 * j, 90, 200)));
    }
    // Ten warm-up calls let one-time allocations happen before the baseline is taken.
    for (int i = 0; i < 10; ++i) ComputePhotometricStereo(images, true);
    const long before = inUse();
    for (int i = 0; i < 300; ++i) ComputePhotometricStereo(images, true);
    // The 300 further calls may add less than 64 KiB in all, which is about 218 bytes per call on
    // average.
    EXPECT_LT(inUse() - before, 64 * 1024);
}

TEST(Gradients, PreconditionsAndNaN) {
    // NormalToDerivative needs three float channels and ReplaceNaNWithZero needs float depth; the
    // texts of both assertions are checked.
    ExpectAssertion([] { NormalToDerivative(cv::Mat(2, 2, CV_32FC1)); }, "Normals.type() == CV_32FC3");
    cv::Mat bytes(2, 2, CV_8U);
    ExpectAssertion([&] { ReplaceNaNWithZero(bytes); }, "mat.depth() == CV_32F");

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    cv::Mat m(1, 2, CV_32FC2);
    m.at<cv::Vec2f>(0, 0) = {nan, 1.5F};
    m.at<cv::Vec2f>(0, 1) = {inf, nan};
    // Only NaN is replaced; infinity and ordinary values stay as they are.
    ReplaceNaNWithZero(m);
    EXPECT_EQ(m.at<cv::Vec2f>(0, 0), cv::Vec2f(0.0F, 1.5F));
    EXPECT_EQ(m.at<cv::Vec2f>(0, 1), cv::Vec2f(inf, 0.0F));

    cv::Mat normals(1, 1, CV_32FC3, cv::Scalar(0.6, -0.3, 0.5));
    // The gradient is (-nx / nz, -ny / nz): -0.6 / 0.5 = -1.2 and 0.3 / 0.5 = 0.6.
    EXPECT_EQ(NormalToDerivative(normals).at<cv::Vec2f>(0, 0), cv::Vec2f(-1.2F, 0.6F));
}

TEST(HeightMap, IntegratesAPeriodicSurface) {
    // Frequencies of 1, 2 and 3 cycles per 64 samples make z periodic over the grid, so the
    // surface joins seamlessly where the grid wraps around.
    constexpr int N = 64;
    const double w = 2.0 * CV_PI / N;
    cv::Mat z(N, N, CV_32F), p(N, N, CV_32F), q(N, N, CV_32F);
    for (int y = 0; y < N; ++y) {
        for (int x = 0; x < N; ++x) {
            z.at<float>(y, x) = static_cast<float>(std::sin(2 * w * x) + 0.5 * std::cos(3 * w * y) + 0.3 * std::sin(w * (x + y)));
            // p and q are the exact x and y derivatives of z; for example, d/dx sin(2wx) = 2w
            // cos(2wx).
            p.at<float>(y, x) = static_cast<float>(2 * w * std::cos(2 * w * x) + 0.3 * w * std::cos(w * (x + y)));
            q.at<float>(y, x) = static_cast<float>(-1.5 * w * std::sin(3 * w * y) + 0.3 * w * std::cos(w * (x + y)));
        }
    }
    cv::Mat height, scaled;
    ComputeHeightMap(p, q, 0, 10000, height, scaled, 1.0F);
    ASSERT_EQ(height.type(), CV_32F);
    ASSERT_EQ(height.size(), z.size());

    cv::Scalar zMean, zDev, hMean, hDev;
    cv::meanStdDev(z, zMean, zDev);
    cv::meanStdDev(height, hMean, hDev);
    const cv::Mat zc = z - zMean[0], hc = height - hMean[0];
    // Height is recovered only up to an offset and a scale, so both surfaces are centred and then
    // compared by their least-squares scale and their correlation. A positive scale shows that the
    // surface is not inverted.
    const double scale = hc.dot(zc) / zc.dot(zc);
    EXPECT_GT(scale, 0.0);
    const double correlation = hc.dot(zc) / std::sqrt(hc.dot(hc) * zc.dot(zc));
    EXPECT_GT(correlation, 0.999);

    double lo = 0, hi = 0;
    // The scaled output spans exactly 0 to 1.
    cv::minMaxLoc(scaled, &lo, &hi);
    EXPECT_FLOAT_EQ(static_cast<float>(lo), 0.0F);
    EXPECT_FLOAT_EQ(static_cast<float>(hi), 1.0F);
}

TEST(HeightMap, ZeroGradientsGiveAFlatZeroHeight) {
    const cv::Mat zero = cv::Mat::zeros(16, 12, CV_32F);
    cv::Mat height, scaled;
    // Zero gradients give a zero height, and the scaled map is zero too, even though the height
    // range is zero.
    ComputeHeightMap(zero, zero, 0, 10000, height, scaled, 0.5F);
    EXPECT_EQ(cv::countNonZero(height), 0);
    EXPECT_EQ(cv::countNonZero(scaled), 0);
}

// Spectrum of a unit P (Q zero, or the other way round): its imaginary part is the weighted frequency.
cv::Mat ImaginaryOfUnit(cv::Size size, bool alongRows, double exponent, double inner, double outer) {
    // A unit real input in one gradient and zeros in the other isolate one frequency axis.
    cv::Mat unit(size, CV_32FC2, cv::Scalar(1, 0)), zero(size, CV_32FC2, cv::Scalar(0, 0));
    const cv::Mat Z = alongRows ? ComputeZftVectorized(zero, unit, exponent, inner, outer)
                                : ComputeZftVectorized(unit, zero, exponent, inner, outer);
    EXPECT_EQ(Z.type(), CV_32FC2);
    cv::Mat imag;
    cv::extractChannel(Z, imag, 1);
    return imag;
}

TEST(HeightSpectrum, FrequenciesBandAndWeight) {
    struct Case {
        int count;
        std::vector<float> frequencies;
    };
    // Frequencies rise from 0 over the first indexes and then wrap to negative values. With 8
    // samples, index 4 is -4; with 7, index 3 is already -4.
    for (const Case& c : {Case{8, {0, 1, 2, 3, -4, -3, -2, -1}}, Case{7, {0, 1, 2, -4, -3, -2, -1}}}) {
        // u has count columns and reads frequencies along x; v has count rows and reads them along
        // y.
        const cv::Mat u = ImaginaryOfUnit({c.count, 5}, false, 0.0, 0.0, 10000.0);
        const cv::Mat v = ImaginaryOfUnit({5, c.count}, true, 0.0, 0.0, 10000.0);
        for (int i = 0; i < c.count; ++i) {
            EXPECT_EQ(u.at<float>(3, i), c.frequencies[i]) << c.count << " columns, " << i;
            EXPECT_EQ(v.at<float>(i, 2), c.frequencies[i]) << c.count << " rows, " << i;
        }
    }

    // The closed band [2, 3] keeps radii squared from 4 to 9.
    const cv::Mat band = ImaginaryOfUnit({8, 8}, false, 0.0, 2.0, 3.0);
    struct Freq {
        int u, v;
        float expected;
    };
    for (const Freq& f : {Freq{2, 0, 2}, Freq{1, 1, 0}, Freq{3, 0, 3}, Freq{3, 1, 0}, Freq{2, 2, 2}, Freq{0, 0, 0}}) {
        EXPECT_EQ(band.at<float>(f.v, f.u), f.expected) << f.u << "," << f.v;
    }

    // Weight 1 / R2^a, never infinite at the zero frequency.
    const cv::Mat weighted = ImaginaryOfUnit({8, 8}, false, 1.0, 0.0, 10000.0);
    // With exponent 1, the value is the frequency divided by R2: at (2,0) that is 2/4 = 0.5, and
    // at (1,1) it is 1/2 = 0.5.
    EXPECT_FLOAT_EQ(weighted.at<float>(0, 2), 0.5F);
    EXPECT_FLOAT_EQ(weighted.at<float>(1, 1), 0.5F);
    EXPECT_EQ(weighted.at<float>(0, 0), 0.0F);
    // checkRange confirms that no NaN or infinity appears anywhere.
    EXPECT_TRUE(cv::checkRange(weighted));
}

}  // namespace
