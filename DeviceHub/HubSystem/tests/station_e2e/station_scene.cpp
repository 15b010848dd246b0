// The station's rendered world, written as the image banks expect it.
#include "station_scene.h"

#include <cmath>
#include <filesystem>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>

#include "testsupport/synthetic_images.h"
#include "testsupport/synthetic_photo.h"

namespace fs = std::filesystem;

namespace station_e2e {

namespace {

// Creates the parent folders first, so writing into an empty working folder needs no setup, and a
// failed write throws instead of leaving a file missing for later reads.
void Write(const fs::path& path, const cv::Mat& image) {
    fs::create_directories(path.parent_path());
    if (!cv::imwrite(path.string(), image, {cv::IMWRITE_PNG_COMPRESSION, 1})) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

// Renders camera k's own pin target with light noise; seeding with 5 + k gives each camera
// different noise that is the same on every run.
cv::Mat PinTargetImage(int k) {
    testsupport::LineStyle style;
    style.noise = 2;
    style.seed = 5 + static_cast<unsigned>(k);
    return testsupport::RenderPinTarget(testsupport::ProfileCamera(k), testsupport::PinTarget(k), {},
                                        testsupport::kProfileImageSize, style);
}

cv::Mat LaserImage(int k) {
    std::vector<cv::Point3d> world;
    // Samples TrueProfile every 0.05 mm from -5 to 245 on the z = 0 plane, about 5000 points, so
    // the projected line is drawn without gaps.
    for (double x = -5; x <= 245; x += 0.05) world.emplace_back(x, TrueProfile(x), 0);
    testsupport::LineStyle style;
    style.noise = 3;
    // Seeds 21 and 22 keep the laser noise apart from the pin images' seeds 5 and 6.
    style.seed = 21 + static_cast<unsigned>(k);
    return testsupport::RenderPolylines(testsupport::kProfileImageSize,
                                        {testsupport::ProfileCamera(k).Project(world)}, style);
}

}  // namespace

// For example, x = 0 gives 50, and x = 30 gives 50 + 3 + 8 sin(1), about 59.7.
double TrueProfile(double x) { return 50 + 0.1 * x + 8 * std::sin(x / 30); }

Scene WriteScene(const std::string& folder) {
    const fs::path root(folder);
    Scene scene;
    scene.item = synthetic::RenderRing(kItemSize, kItemCentre, kItemOuter, kItemInner, {160, 180, 200}, {30, 30, 30});
    synthetic::ChartScene chart;
    chart.cast = kChartCast;
    chart.noiseSigma = 2.0;
    scene.chart = synthetic::RenderColorChart(chart);
    // Only the first ring light is passed, so element 0 is the hemisphere under that light.
    scene.dome = synthetic::RenderLambertian({640, 520}, synthetic::Hemisphere({320, 260}, 240),
                                             {synthetic::RingLights()[0]}, 230.0)[0];
    Write(root / "PhotoCam" / "item.png", scene.item);
    Write(root / "PhotoCam" / "chart.png", scene.chart);
    Write(root / "PhotoCam" / "dome.png", scene.dome);
    // k runs over the two profile cameras; the pins and lasers arrays and the files 0.png and
    // 1.png are indexed by it.
    for (int k = 0; k < 2; ++k) {
        scene.pins[k] = PinTargetImage(k);
        scene.lasers[k] = LaserImage(k);
        const std::string name = std::to_string(k) + ".png";
        Write(root / "ProfileCams" / "pins" / name, scene.pins[k]);
        Write(root / "ProfileCams" / "laser" / name, scene.lasers[k]);
    }
    return scene;
}

std::vector<cv::Point2d> ProjectedPins(int k) {
    const cv::Mat target = testsupport::PinTarget(k);
    std::vector<cv::Point3d> world;
    // Reads each target row as float x in column 0 and y in column 1 on the z = 0 plane, so the
    // projected points keep the target's order.
    for (int i = 0; i < target.rows; ++i) world.emplace_back(target.at<float>(i, 0), target.at<float>(i, 1), 0.0);
    return testsupport::ProfileCamera(k).Project(world);
}

}  // namespace station_e2e
