// The image work and reply building of the station's frontend commands, apart from their device calls.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core/types.hpp>

#include "camera_host/camera_info.h"
#include "hubsystem/qor_system/processing/processing_function.h"
#include "msgpack11/msgpack11.h"
#include "visionmath/color_calibration.h"

namespace cv {
class Mat;
}

// Stateless; called by the command tasks on the hub thread.
namespace veredodiz {

// What "get_photometric_data" returns besides its snapshots.
struct PhotometricImages {
    std::shared_ptr<cv::Mat> lightness;     // CV_8UC3
    std::shared_ptr<cv::Mat> normals;       // CV_32FC3
    std::shared_ptr<cv::Mat> scaledHeight;  // CV_32F, 0 to 1
};

// Photometric stereo of the six snapshots taken under ring-light segments 1 to
// 6: lightness average, every copy clipped to it in place, normals with
// normalisation, gradients and the height map over radii 0 to 10000 with
// exponent 0.5 (q negated).
PhotometricImages ComputePhotometricImages(std::vector<std::shared_ptr<cv::Mat>>& copies);

// Smooths an item contour along the sequence and rounds it back to pixels
// (halves to the even neighbour). Throws std::invalid_argument for a sigma
// outside (0, 45].
void SmoothContour(std::vector<cv::Point>& contour, SmoothFilterSettings settings);

// {"calibration"} content: gains and offsets as float64, patch colours as [b, g, r] triples.
msgpack11::MsgPack ColorCalibrationToMsgPack(const visionmath::ColorCalibration& calibration);

// A camera of "get_device_info": size, model, pixels per millimetre (float32,
// from the built-in millimetres per pixel; 1 for an unknown model), serial
// number and whether its link reaches USB3 throughput.
msgpack11::MsgPack CameraInfoToMsgPack(const camera_host::CameraInfo& info);

// "<label><serial>|<throughput limit in millions>", the camera part of the status report.
std::string CameraReport(const std::string& label, const camera_host::CameraInfo& info);

}  // namespace veredodiz
