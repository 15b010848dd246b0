// Writes sample simulation images, made by the synthetic renderers, into a working folder:
// "PhotoCam/<name>.png" for the photo camera and "ProfileCams/<set>/0.png, 1.png" for the profile cameras.
// Usage: make_sample_images <folder>. Rewrites its own files only; grabbed images stay.
#include <cmath>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "testsupport/synthetic_images.h"
#include "testsupport/synthetic_photo.h"

namespace fs = std::filesystem;

namespace {

void Write(const fs::path& path, const cv::Mat& image) {
    fs::create_directories(path.parent_path());
    if (!cv::imwrite(path.string(), image)) throw std::runtime_error("cannot write " + path.string());
}

// An item lying across the laser plane: flat ground with a rounded hump, in millimetres (x, y) on z = 0.
std::vector<cv::Point3d> ItemProfile() {
    std::vector<cv::Point3d> world;
    for (double x = 0; x <= 240; x += 0.05) {
        const double d = (x - 120) / 45;
        world.emplace_back(x, 35 + 30 * std::exp(-d * d), 0);
    }
    return world;
}

void WritePhotoImages(const fs::path& folder) {
    const cv::Size size(1024, 768);
    const cv::Point2d centre(512, 384);
    Write(folder / "item_disc.png", synthetic::RenderRing(size, centre, 220, 0, {60, 60, 70}, {215, 215, 210}));
    Write(folder / "item_ring.png", synthetic::RenderRing(size, centre, 260, 110, {40, 40, 200}, {70, 160, 70}));
    synthetic::ChartScene chart;
    chart.cast = {0.9, 1.0, 1.1};  // a warm light, for the colour calibration to correct
    Write(folder / "color_chart.png", synthetic::RenderColorChart(chart));
}

void WriteProfileImages(const fs::path& folder) {
    const testsupport::LineStyle style;
    for (int k = 0; k < 2; ++k) {
        const auto camera = testsupport::ProfileCamera(k);
        const auto name = std::to_string(k) + ".png";
        Write(folder / "laser_lines" / name,
              testsupport::RenderPolylines(testsupport::kProfileImageSize, {camera.Project(ItemProfile())}, style));
        Write(folder / "pin_targets" / name,
              testsupport::RenderPinTarget(camera, testsupport::PinTarget(k), {}, testsupport::kProfileImageSize,
                                           style));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_sample_images <folder>\n";
        return 2;
    }
    try {
        const fs::path root(argv[1]);
        WritePhotoImages(root / "PhotoCam");
        WriteProfileImages(root / "ProfileCams");
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "make_sample_images: " << e.what() << "\n";
        return 1;
    }
}
