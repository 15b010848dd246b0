// Synthetic photo-camera scenes: colour chart, items and Lambertian surfaces.
#include "testsupport/synthetic_photo.h"

#include <cmath>

#include <opencv2/imgproc.hpp>

namespace synthetic {

namespace {

constexpr double kCardGrey = 20.0;
constexpr double kCanvasGrey = 200.0;

// Scales each channel of the colour by the matching cast factor and saturates the result to
// 0..255. For example, a channel of 200 with a cast of 1.5 gives 300, which is stored as 255.
cv::Vec3b Lit(const cv::Vec3d& colour, const cv::Vec3d& cast) {
    cv::Vec3b out;
    for (int c = 0; c < 3; ++c) out[c] = cv::saturate_cast<uchar>(colour[c] * cast[c]);
    return out;
}

}  // namespace

const std::array<cv::Vec3d, 24>& ChartPrintedBgr() {
    static const std::array<cv::Vec3d, 24> table{{
        {68, 82, 115},   {130, 150, 194}, {157, 122, 98},  {67, 108, 87},   {177, 128, 133}, {170, 189, 103},
        {44, 126, 214},  {166, 91, 80},   {99, 90, 193},   {108, 60, 94},   {64, 188, 157},  {46, 163, 224},
        {150, 61, 56},   {73, 148, 70},   {60, 54, 175},   {31, 199, 230},  {149, 86, 187},  {161, 133, 8},
        {242, 243, 243}, {200, 200, 200}, {160, 160, 160}, {122, 122, 121}, {85, 85, 85},    {52, 52, 52},
    }};
    return table;
}

cv::Size ChartCardSize() {
    // The six-by-four cell grid fills 0.83 of the card's width and 0.945 of its height, which
    // leaves a margin of card grey around it. For example, a cell of 100 pixels gives a width of
    // lround(600 / 0.83) = 723 and a height of lround(400 / 0.945) = 423.
    return {static_cast<int>(std::lround(6 * kChartCell / 0.83)), static_cast<int>(std::lround(4 * kChartCell / 0.945))};
}

// The patch must lie in 0..23 because it indexes the 24-entry table. The black patch is pure zero
// whatever the cast, and the noise step in RenderColorChart leaves zero pixels untouched, so that
// patch stays exactly black.
cv::Vec3b ChartPatchColour(const ChartScene& scene, int patch) {
    if (patch == scene.blackPatch) return {0, 0, 0};
    return Lit(ChartPrintedBgr()[patch], scene.cast);
}

cv::Mat RenderColorChart(const ChartScene& scene) {
    const cv::Size card = ChartCardSize();
    cv::Mat chart(card, CV_8UC3, Lit({kCardGrey, kCardGrey, kCardGrey}, scene.cast));
    // This offset centres the grid of cells on the card, and the inset on the next line centres
    // each patch inside its cell.
    const cv::Point grid((card.width - 6 * kChartCell) / 2, (card.height - 4 * kChartCell) / 2);
    const int inset = (kChartCell - kChartPatch) / 2;
    for (int patch = 0; patch < 24; ++patch) {
        // Patches are laid out row by row, six to a row. For example, patch 7 goes in column 1 of
        // row 1.
        const cv::Rect cell(grid.x + (patch % 6) * kChartCell + inset, grid.y + (patch / 6) * kChartCell + inset,
                            kChartPatch, kChartPatch);
        chart(cell).setTo(ChartPatchColour(scene, patch));
    }
    // The flip is around the vertical axis and comes after the patches are drawn, so a mirrored
    // chart has its columns reversed and patch 0 ends up at the top right.
    if (scene.mirrored) cv::flip(chart, chart, 1);

    cv::Mat canvas(scene.canvas, CV_8UC3, Lit({kCanvasGrey, kCanvasGrey, kCanvasGrey}, scene.cast));
    const cv::Point origin((scene.canvas.width - card.width) / 2, (scene.canvas.height - card.height) / 2);
    // The canvas must be at least as large as the card, or this region falls outside the image and
    // OpenCV throws.
    chart.copyTo(canvas(cv::Rect(origin, card)));
    if (scene.angleDeg != 0.0) {
        const cv::Point2f centre(scene.canvas.width / 2.0F, scene.canvas.height / 2.0F);
        const cv::Mat turn = cv::getRotationMatrix2D(centre, scene.angleDeg, 1.0);
        // Nearest-neighbour sampling keeps every patch colour exact, with no blended edge values.
        // The constant border uses the canvas grey, so the corners uncovered by the rotation match
        // the background.
        cv::warpAffine(canvas, canvas, turn, scene.canvas, cv::INTER_NEAREST, cv::BORDER_CONSTANT,
                       cv::Scalar(Lit({kCanvasGrey, kCanvasGrey, kCanvasGrey}, scene.cast)));
    }
    if (scene.noiseSigma > 0.0) {
        cv::Mat noise(canvas.size(), CV_32FC3);
        // The generator is seeded from the scene, so the same scene always gets the same noise.
        cv::RNG rng(scene.seed);
        rng.fill(noise, cv::RNG::NORMAL, 0.0, scene.noiseSigma);
        cv::Mat noisy;
        canvas.convertTo(noisy, CV_32FC3);
        noisy += noise;
        cv::Mat black;
        // The mask of exactly black pixels is taken before any noise is added. Copying through its
        // inverse keeps those pixels at zero while every other pixel gets its rounded, saturated
        // noisy value.
        cv::inRange(canvas, cv::Scalar(0, 0, 0), cv::Scalar(0, 0, 0), black);
        noisy.convertTo(noisy, CV_8UC3);
        noisy.copyTo(canvas, ~black);
    }
    return canvas;
}

// A pixel at integer position (x, y) is foreground when inner < r <= outer, and an inner radius of
// zero or less gives a filled disc. For example, with centre (10, 10), outer 5 and inner 3, pixel
// (13, 10) at r = 3 stays background, while (14, 10) and (15, 10) are foreground.
cv::Mat RenderRing(cv::Size size, cv::Point2d centre, double outer, double inner, cv::Vec3b fg, cv::Vec3b bg) {
    cv::Mat image(size, CV_8UC3, bg);
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            const double r = std::hypot(x - centre.x, y - centre.y);
            if ((inner <= 0.0 || r > inner) && r <= outer) image.at<cv::Vec3b>(y, x) = fg;
        }
    }
    return image;
}

// Each light is a unit vector at 18 degrees of elevation, since cos²e·(cos²a + sin²a) + sin²e = 1.
// The azimuths run from 120 degrees in steps of 60 and wrap round, and this order is the order of
// the images that RenderLambertian returns.
std::vector<cv::Vec3d> RingLights() {
    const double elevation = 18.0 * CV_PI / 180.0;
    std::vector<cv::Vec3d> lights;
    for (const double azimuthDeg : {120.0, 180.0, 240.0, 300.0, 0.0, 60.0}) {
        const double azimuth = azimuthDeg * CV_PI / 180.0;
        lights.emplace_back(std::cos(elevation) * std::cos(azimuth), std::cos(elevation) * std::sin(azimuth),
                            std::sin(elevation));
    }
    return lights;
}

NormalField Hemisphere(cv::Point2d centre, double radius) {
    return [centre, radius](double x, double y) {
        const double dx = x - centre.x;
        const double dy = y - centre.y;
        // A zero or negative h2 means the point lies outside the disc, and the zero vector
        // returned there marks it as having no surface. Inside the disc the normal has unit
        // length. For example, radius 10 with dx = 6 and dy = 0 gives (0.6, 0, 0.8).
        const double h2 = radius * radius - dx * dx - dy * dy;
        if (h2 <= 0.0) return cv::Vec3d(0, 0, 0);
        return cv::Vec3d(dx, dy, std::sqrt(h2)) / radius;
    };
}

// Returns one grey image per light, in the order of the lights. Pixels with a zero normal stay
// black in every image. Each other pixel gets albedo·max(0, n·l), saturated to 0..255. For
// example, albedo 200 with n = (0, 0, 1) and a light at 18 degrees of elevation gives 200·0.309 ≈
// 62.
std::vector<cv::Mat> RenderLambertian(cv::Size size, const NormalField& normals, const std::vector<cv::Vec3d>& lights,
                                      double albedo) {
    std::vector<cv::Mat> images;
    for (std::size_t j = 0; j < lights.size(); ++j) images.emplace_back(size, CV_8UC3, cv::Scalar::all(0));
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            const cv::Vec3d n = normals(x, y);
            if (n == cv::Vec3d(0, 0, 0)) continue;
            for (std::size_t j = 0; j < lights.size(); ++j) {
                const uchar v = cv::saturate_cast<uchar>(albedo * std::max(0.0, n.dot(lights[j])));
                images[j].at<cv::Vec3b>(y, x) = cv::Vec3b(v, v, v);
            }
        }
    }
    return images;
}

}  // namespace synthetic
