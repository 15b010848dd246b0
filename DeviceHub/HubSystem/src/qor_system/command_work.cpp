// The image work and reply building of the frontend commands.
#include "hubsystem/qor_system/command_work.h"

#include <cmath>

#include <opencv2/core.hpp>

#include "hubsystem/qor_system/msgp_func.h"
#include "hubsystem/qor_system/processing/photometricstereo.h"
#include "hubsystem/qor_system/qor_settings.h"

namespace veredodiz {

using msgpack11::MsgPack;

// Builds the lightness average first, because the stereo step works on the copies after each one
// has been capped by that average.
PhotometricImages ComputePhotometricImages(std::vector<std::shared_ptr<cv::Mat>>& copies) {
    PhotometricImages out;
    out.lightness = LightnessAverage(copies);
    // Writes into the caller's Mats: afterwards every pixel of each copy is at most the average
    // pixel, and these capped images are what the stereo step sees.
    for (auto& copy : copies) cv::min(*copy, *out.lightness, *copy);
    out.normals = ComputePhotometricStereo(copies, true).first;
    cv::Mat gradients = NormalToDerivative(*out.normals);
    cv::Mat pq[2];
    cv::split(gradients, pq);
    // The height map is integrated from p and the negated q; only its scaled form is returned, and
    // the raw height in the local Mat is dropped.
    const cv::Mat negatedQ = -pq[1];
    cv::Mat height;
    out.scaledHeight = std::make_shared<cv::Mat>();
    ComputeHeightMap(pq[0], negatedQ, 0, 10000, height, *out.scaledHeight, 0.5f);
    return out;
}

void SmoothContour(std::vector<cv::Point>& contour, SmoothFilterSettings settings) {
    std::vector<cv::Point2f> points(contour.begin(), contour.end());
    ApplySmoothFilter(points, settings);
    // The filter works on float points; rounding them back to whole pixels can put neighbouring
    // points on the same pixel.
    contour.clear();
    contour.reserve(points.size());
    // nearbyint rounds halves to even in the default rounding mode.
    for (const auto& p : points)
        contour.emplace_back(static_cast<int>(std::nearbyint(p.x)), static_cast<int>(std::nearbyint(p.y)));
}

// Gain and offset are written as three-element arrays in index order 0, 1, 2, and both patch
// colour lists go through the BGR helper.
MsgPack ColorCalibrationToMsgPack(const visionmath::ColorCalibration& c) {
    return MsgPack::object{
        {"gain", MsgPack::array{c.gain[0], c.gain[1], c.gain[2]}},
        {"offset", MsgPack::array{c.offset[0], c.offset[1], c.offset[2]}},
        {"measuredPatchColors", msgp_func::BgrColorsToMsgPack(c.measuredPatchColors)},
        {"referencePatchColors", msgp_func::BgrColorsToMsgPack(c.referencePatchColors)},
    };
}

MsgPack CameraInfoToMsgPack(const camera_host::CameraInfo& info) {
    float ppmm = 1.0f;
    // A model missing from SizePerPixel reports 1 pixel per mm; a model listed with 0.05 per pixel
    // reports 20.
    if (auto it = SizePerPixel.find(info.modelName); it != SizePerPixel.end()) ppmm = 1.0f / it->second;
    // usb3_support is true once the maximum throughput limit reaches 163000000 or more.
    return MsgPack::object{
        {"img_height", info.size.height},
        {"img_width", info.size.width},
        {"model", info.modelName},
        {"resolution_ppmm", ppmm},
        {"serial_number", info.serialNumber},
        {"usb3_support", info.throughputLimitMax > 162999999},
    };
}

std::string CameraReport(const std::string& label, const camera_host::CameraInfo& info) {
    // Integer division truncates, so a limit of 125999999 is reported as 125 after the label,
    // serial number and bar.
    return label + info.serialNumber + "|" + std::to_string(info.throughputLimit / 1000000);
}

}  // namespace veredodiz
