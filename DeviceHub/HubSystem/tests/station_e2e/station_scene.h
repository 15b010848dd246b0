// The station's rendered world: the images a working folder holds for the simulations, and their truth.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace station_e2e {

// The item on the photo camera: a ring of known radii, so both contours have known areas.
inline const cv::Size kItemSize(1600, 1200);
inline const cv::Point2d kItemCentre(800, 600);
constexpr double kItemOuter = 540;
constexpr double kItemInner = 240;

// The colour chart's cast, per channel (B, G, R): a calibration's gains undo it.
inline const cv::Vec3d kChartCast(0.8 * 0.8, 1.0 * 0.8, 1.2 * 0.8);

// The item's profile across each profile camera's target plane, in millimetres.
double TrueProfile(double x);

// Every image of the working folder, as written.
struct Scene {
    cv::Mat item;    // PhotoCam/item.png
    cv::Mat chart;   // PhotoCam/chart.png
    cv::Mat dome;    // PhotoCam/dome.png: a hemisphere lit by the first ring-light segment
    cv::Mat pins[2];   // ProfileCams/pins/0.png, 1.png: the pin targets as the two cameras see them
    cv::Mat lasers[2]; // ProfileCams/laser/0.png, 1.png: the item's laser line
};

// Renders the scene and writes it into `folder` in the layout the image banks read.
Scene WriteScene(const std::string& folder);

// Where the pins of camera k's target lie in its image, in target order.
std::vector<cv::Point2d> ProjectedPins(int k);

}  // namespace station_e2e
