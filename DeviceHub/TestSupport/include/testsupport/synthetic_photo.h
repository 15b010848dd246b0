// Renders synthetic photo-camera scenes whose true geometry and colours are known exactly.
#pragma once

#include <array>
#include <functional>
#include <vector>

#include <opencv2/core.hpp>

namespace synthetic {

// The 24-patch chart as printed, B, G, R per patch, row by row from the top left (grey ramp last).
const std::array<cv::Vec3d, 24>& ChartPrintedBgr();

struct ChartScene {
    cv::Size canvas{1000, 800};
    cv::Vec3d cast{1.0, 1.0, 1.0};  // per-channel illumination factor (B, G, R)
    double noiseSigma = 0.0;        // Gaussian noise per channel, in grey levels
    double angleDeg = 0.0;          // chart turned about the canvas centre
    bool mirrored = false;          // chart flipped left to right before turning
    int blackPatch = -1;            // a patch painted exactly (0, 0, 0) and left noise-free
    unsigned seed = 1;
};

// Card geometry: the patch grid fills 83 % of the card's long side and 94.5 % of its short side.
constexpr int kChartCell = 100;
constexpr int kChartPatch = 80;
cv::Size ChartCardSize();

// A light grey canvas with the dark chart card centred on it.
cv::Mat RenderColorChart(const ChartScene& scene);
// The colour a patch takes in a noise-free rendering of the scene.
cv::Vec3b ChartPatchColour(const ChartScene& scene, int patch);

// Item scenes: a disc (inner radius 0) or a ring of `fg` on `bg`; a pixel belongs to a ring when the
// distance of its centre to `centre` lies in (inner, outer].
cv::Mat RenderRing(cv::Size size, cv::Point2d centre, double outer, double inner, cv::Vec3b fg, cv::Vec3b bg);

// Unit directions of the six ring-light segments: elevation 18 degrees, azimuths 120, 180, 240, 300, 0, 60.
std::vector<cv::Vec3d> RingLights();

// Unit surface normal (x right, y down, z toward the camera) at a pixel centre, or (0, 0, 0) for no surface.
using NormalField = std::function<cv::Vec3d(double x, double y)>;

// A hemisphere of `radius` centred on `centre`; nothing around it.
NormalField Hemisphere(cv::Point2d centre, double radius);

// One grey CV_8UC3 image per light: albedo * max(0, n . l), rounded; black where there is no surface.
std::vector<cv::Mat> RenderLambertian(cv::Size size, const NormalField& normals, const std::vector<cv::Vec3d>& lights,
                                      double albedo);

}  // namespace synthetic
