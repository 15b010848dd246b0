// Grabbed image records.
#include "hubsystem/img_model.h"

#include <stdexcept>
#include <string>

#include <opencv2/imgproc.hpp>

namespace devicehub {

// Takes the image pointer and id as given; neither is checked, so a null image fails only when a
// later method dereferences it.
ImgModel::ImgModel(std::shared_ptr<cv::Mat> image, long id) : image(std::move(image)), id(id) {}

// Shares the other record's Mat instead of copying pixels, so a later Decimate through either
// record changes the image both of them hold.
ImgModel::ImgModel(std::shared_ptr<ImgModel> other) : image(other->image), id(other->id) {}

std::shared_ptr<cv::Mat> ImgModel::GetOutputMat() { return image; }

void ImgModel::Decimate(int factor) {
    if (factor == 1) return;
    // OpenCV would only assert on an empty target size.
    if (factor < 1 || image->cols / factor == 0 || image->rows / factor == 0)
        throw std::invalid_argument("Decimation by " + std::to_string(factor) + " leaves no pixel of a " +
                                    std::to_string(image->cols) + " x " + std::to_string(image->rows) + " image.");
    // Sizes are floored, so a 640 x 480 image decimated by 3 becomes 213 x 160; area interpolation
    // averages the source pixels, and the result replaces the shared Mat in place.
    cv::resize(*image, *image, cv::Size(image->cols / factor, image->rows / factor), 0, 0, cv::INTER_AREA);
}

}  // namespace devicehub
