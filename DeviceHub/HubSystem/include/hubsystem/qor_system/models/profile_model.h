// Measurement model of one profile-camera image: cut-out, raster points of the laser line, pin points.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "hubsystem/img_model.h"
#include "hubsystem/qor_system/models/pin_points.h"

namespace veredodiz {

// One CV_8UC1 snapshot of a profile camera, sharing the snapshot's matrix (never written).
// SetCutOutRect and ExtractPinPoints run on the hub thread; ExtractRasterPoints may run on a worker thread
// once the cut-out is set, one model per thread.
class ProfileModel : public devicehub::ImgModel {
public:
    explicit ProfileModel(std::shared_ptr<devicehub::ImgModel> image);

    // Stores the rectangle clipped to the image; one wholly outside is stored as (0, 0, 0, 0).
    void SetCutOutRect(cv::Rect rect);

    // One point per column whose smoothed maximum exceeds the level the sensitivity gives (0: 127.5,
    // 1: 12.75), at the column's centre of mass around that maximum, in full-image coordinates.
    std::vector<cv::Point2f> ExtractRasterPoints(float sensitivity) const;

    // Pin points of the image restricted to the cut-out (everything outside it is black).
    PinPoints ExtractPinPoints(bool tipsUp) const;

    // Intensity-weighted mean row of rows centre - radius .. centre + radius of a one-column 8-bit matrix;
    // centre itself when that cannot be formed.
    static float ComputeCenterOfMass1D(const cv::Mat& column, int centre, int radius);

    std::optional<cv::Rect> cutOutRect;
};

}  // namespace veredodiz
