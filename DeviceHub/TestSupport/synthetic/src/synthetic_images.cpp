// Synthetic laser-line and pin-target images.
#include "testsupport/synthetic_images.h"

#include <algorithm>
#include <cmath>

#include <opencv2/calib3d.hpp>

namespace testsupport {

namespace {

// Adds the flat background and, if noise is set, Gaussian noise seeded from the style, so the same
// style always gives the same image. For example, a line peak of 200 over a background of 8 reads
// 208.
cv::Mat Finish(const cv::Mat& intensity, const LineStyle& style) {
    cv::Mat image = intensity + style.background;
    if (style.noise > 0) {
        cv::Mat noise(image.size(), CV_64F);
        cv::RNG rng(style.seed);
        rng.fill(noise, cv::RNG::NORMAL, 0.0, style.noise);
        image += noise;
    }
    cv::Mat out;
    image.convertTo(out, CV_8U);  // rounds and saturates
    return out;
}

// Projects p onto ab, clamps t to [0, 1] so points beyond the ends measure to the nearer end, and
// returns the squared distance. A zero-length segment measures to a. For example, a = (0, 0), b =
// (10, 0) and p = (12, 3) give t = 1.2, clamped to 1, so the result is 4 + 9 = 13.
double SegmentDistanceSq(const cv::Point2d& p, const cv::Point2d& a, const cv::Point2d& b) {
    const cv::Point2d ab = b - a;
    const double len2 = ab.dot(ab);
    double t = len2 > 0 ? (p - a).dot(ab) / len2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    const cv::Point2d q = a + t * ab - p;
    return q.dot(q);
}

}  // namespace

cv::Mat RenderLaserLine(cv::Size size, const std::function<double(int)>& centreRow, const LineStyle& style) {
    cv::Mat intensity(size, CV_64F);
    for (int x = 0; x < size.width; ++x) {
        const double c = centreRow(x);
        for (int y = 0; y < size.height; ++y) {
            const double d = y - c;
            // Each column has its own Gaussian around centreRow(x), which may be fractional or lie
            // outside the image. For example, with sigma 1.5 and amplitude 200, a row one pixel
            // from the centre gets 200·exp(−1/4.5) ≈ 160.
            intensity.at<double>(y, x) = style.amplitude * std::exp(-d * d / (2 * style.sigma * style.sigma));
        }
    }
    return Finish(intensity, style);
}

cv::Mat RenderPolylines(cv::Size size, const std::vector<std::vector<cv::Point2d>>& lines, const LineStyle& style) {
    // The large start value makes pixels far from every segment come out at exp of a huge negative
    // number, which is 0, so they show only the background.
    cv::Mat nearest(size, CV_64F, cv::Scalar(1e18));  // squared distance to the nearest segment
    // Only a box padded by 5 sigma around each segment is visited. Beyond it a line adds at most
    // amplitude·exp(−12.5), which is far below one grey level for the default amplitude of 200.
    const double reach = 5 * style.sigma;
    for (const auto& line : lines) {
        // A polyline with fewer than two points draws nothing. Taking the minimum distance, rather
        // than summing intensities, keeps shared vertices and crossings no brighter than a single
        // line.
        for (std::size_t i = 1; i < line.size(); ++i) {
            const cv::Point2d a = line[i - 1];
            const cv::Point2d b = line[i];
            const int x0 = std::max(0, static_cast<int>(std::floor(std::min(a.x, b.x) - reach)));
            const int x1 = std::min(size.width - 1, static_cast<int>(std::ceil(std::max(a.x, b.x) + reach)));
            const int y0 = std::max(0, static_cast<int>(std::floor(std::min(a.y, b.y) - reach)));
            const int y1 = std::min(size.height - 1, static_cast<int>(std::ceil(std::max(a.y, b.y) + reach)));
            for (int y = y0; y <= y1; ++y) {
                double* row = nearest.ptr<double>(y);
                for (int x = x0; x <= x1; ++x) {
                    row[x] = std::min(row[x], SegmentDistanceSq(cv::Point2d(x, y), a, b));
                }
            }
        }
    }
    cv::Mat intensity;
    cv::exp(nearest * (-1.0 / (2 * style.sigma * style.sigma)), intensity);
    return Finish(intensity * style.amplitude, style);
}

std::vector<cv::Point2d> SyntheticCamera::Project(const std::vector<cv::Point3d>& world) const {
    std::vector<cv::Point2d> pixels;
    // An empty input returns no pixels without calling projectPoints.
    if (world.empty()) {
        return pixels;
    }
    cv::projectPoints(world, rvec, tvec, cv::Mat(cameraMatrix), cv::Mat(distCoeffs), pixels);
    return pixels;
}

SyntheticCamera SyntheticCamera::Oblique(const cv::Matx33d& cameraMatrix, const cv::Vec<double, 5>& distCoeffs,
                                         const cv::Point3d& centre, double d, double tilt, double roll,
                                         bool imageDownIsMinusY) {
    // Image axes in world coordinates before the roll: x along world x, y (down) about -y or +y of the
    // world, z (viewing direction) towards the plane; the camera sits on the side of the image's top edge.
    const double s = std::sin(tilt);
    const double c = std::cos(tilt);
    const double sign = imageDownIsMinusY ? 1.0 : -1.0;
    const cv::Vec3d xc(1, 0, 0);
    const cv::Vec3d zc(0, -sign * s, -sign * c);
    const cv::Vec3d yc = zc.cross(xc);
    // With sign 1, zc = (0, −sin t, −cos t) and yc = (0, −cos t, sin t). For example, tilt 0.5, d
    // 300 and centre (120, 56, 0) place the camera at about (120, 199.8, 263.3), on the +y side
    // above the plane.
    const cv::Vec3d position = cv::Vec3d(centre.x, centre.y, centre.z) - d * zc;

    const double cr = std::cos(roll);
    const double sr = std::sin(roll);
    // The roll turns the image x and y axes about the viewing direction and leaves zc alone.
    const cv::Vec3d xr = cr * xc + sr * yc;
    const cv::Vec3d yr = -sr * xc + cr * yc;
    // The rows are the camera axes in world coordinates, so r maps world directions into the
    // camera frame. The next lines take tvec = −r·position, which sends the camera centre to the
    // origin.
    const cv::Matx33d r(xr[0], xr[1], xr[2], yr[0], yr[1], yr[2], zc[0], zc[1], zc[2]);

    SyntheticCamera cam;
    cam.cameraMatrix = cameraMatrix;
    cam.distCoeffs = distCoeffs;
    cv::Rodrigues(cv::Mat(r), cam.rvec);
    cam.tvec = -(r * position);
    return cam;
}

SyntheticCamera ProfileCamera(int index) {
    // Only 0 and 1 are accepted, and CV_Assert throws for any other index. Both cameras share the
    // same intrinsics and distortion, and they differ in centre, distance, tilt, roll and which
    // world y direction is image-down.
    CV_Assert(index == 0 || index == 1);
    const cv::Matx33d k(2000, 0, 950, 0, 2000, 610, 0, 0, 1);
    const cv::Vec<double, 5> dist(-0.05, 0, 0.0008, -0.0005, 0);
    return index == 0 ? SyntheticCamera::Oblique(k, dist, {120, 56, 0}, 300, 0.5, 0.03, true)
                      : SyntheticCamera::Oblique(k, dist, {120, 42, 0}, 310, 0.45, -0.02, false);
}

cv::Mat PinTarget(int index) {
    // Only 0 and 1 are accepted. Both targets share the pins' x values, in rising order, and the
    // index chooses the y column.
    CV_Assert(index == 0 || index == 1);
    const float x[9] = {10, 10, 45, 85, 120, 155, 195, 230, 230};
    const float y0[9] = {94.142136f, 24.142136f, 74.142136f, 39.142136f, 59.142136f,
                         39.142136f, 74.142136f, 24.142136f, 94.142136f};
    const float y1[9] = {10, 80, 60, 25, 45, 25, 60, 80, 10};
    cv::Mat target(9, 3, CV_32F);
    for (int i = 0; i < 9; ++i) {
        target.at<float>(i, 0) = x[i];
        target.at<float>(i, 1) = index == 0 ? y0[i] : y1[i];
        target.at<float>(i, 2) = 0.0f;
    }
    return target;
}

std::vector<std::vector<cv::Point3d>> PinTargetProfile(const cv::Mat& target, const PinShape& shape, double step) {
    std::vector<std::vector<cv::Point3d>> lines;
    for (int i = 0; i < target.rows; ++i) {
        const double px = target.at<float>(i, 0);
        const double py = target.at<float>(i, 1);
        // The flanks drop from the apex at the pin towards lower y, and the arms run flat at the
        // foot.
        const double foot = py - shape.height;
        const cv::Point2d corners[5] = {{px - shape.halfBase - shape.arm, foot},
                                        {px - shape.halfBase, foot},
                                        {px, py},
                                        {px + shape.halfBase, foot},
                                        {px + shape.halfBase + shape.arm, foot}};
        std::vector<cv::Point3d> line;
        for (int k = 0; k < 4; ++k) {
            const cv::Point2d a = corners[k];
            const cv::Point2d b = corners[k + 1];
            // Each segment is split into ceil(length / step) pieces, at least one, so step must be
            // positive. For example, a default flank of √(7.8² + 6²) ≈ 9.84 with step 0.05 gives
            // 197 pieces.
            const int n = std::max(1, static_cast<int>(std::ceil(cv::norm(b - a) / step)));
            for (int j = 0; j < n; ++j) {
                const cv::Point2d p = a + (b - a) * (static_cast<double>(j) / n);
                line.emplace_back(p.x, p.y, 0.0);
            }
        }
        // Each segment adds only its start points, because the next segment starts at its end. The
        // final end point is added once here, so no point is repeated.
        line.emplace_back(corners[4].x, corners[4].y, 0.0);
        lines.push_back(std::move(line));
    }
    return lines;
}

cv::Mat RenderPinTarget(const SyntheticCamera& camera, const cv::Mat& target, const PinShape& shape, cv::Size size,
                        const LineStyle& style) {
    std::vector<std::vector<cv::Point2d>> lines;
    // Sampling every 0.05 target units before projecting lets the short straight pixel segments
    // follow the curve that lens distortion gives each world line.
    for (const auto& world : PinTargetProfile(target, shape, 0.05)) {
        lines.push_back(camera.Project(world));
    }
    return RenderPolylines(size, lines, style);
}

}  // namespace testsupport
