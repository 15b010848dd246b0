// Measurement model of a photo-camera image: item contours, colour calibration and colour correction.
#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <opencv2/core/types.hpp>

#include "hubsystem/img_model.h"
#include "visionmath/color_calibration.h"

namespace veredodiz {

// Shares the image of the record it was made from. Used by one thread at a time (the hub thread).
class PhotoModel : public devicehub::ImgModel {
public:
    explicit PhotoModel(std::shared_ptr<devicehub::ImgModel> model);

    // Entry 0: the largest outer contour inside the cut-out; entry 1: its largest hole when `nested`.
    // Missing entries are empty. `threshold` runs from 0 to 1 (NaN reads as 0).
    std::vector<std::vector<cv::Point>> ExtractContours(double threshold, bool nested, std::optional<cv::Rect> cutout,
                                                        bool byHue);

    // 255 where the hue differs from the rectangle border's mean colour by more than threshold * 90.
    static cv::Mat ThresholdByHue(cv::Mat& img, cv::Rect cutout_rect, double threshold);
    // 255 where the grey value lies on the item's side of threshold * 255; the side is chosen by the
    // rectangle border's brightness.
    static cv::Mat ThresholdByIntensity(const cv::Mat& img, cv::Rect cutout_rect, double threshold);

    // Replaces the model's image by its corrected copy and returns it.
    std::shared_ptr<cv::Mat> ColorCorrect(const visionmath::ColorCalibration& calibration);
    static std::shared_ptr<cv::Mat> ApplyColorCalibration(std::shared_ptr<cv::Mat> image,
                                                          const visionmath::ColorCalibration& calibration);
    // {valid, {calibration, image with the patch grid drawn, or the given image when not valid}}.
    static std::pair<bool, std::pair<std::optional<visionmath::ColorCalibration>, std::shared_ptr<cv::Mat>>>
    GetColorCalibration(std::shared_ptr<cv::Mat> image);
};

}  // namespace veredodiz
