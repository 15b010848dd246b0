// Grabbed image records.
#include "hubsystem/img_model.h"

#include <opencv2/imgproc.hpp>

namespace devicehub {

ImgModel::ImgModel(std::shared_ptr<cv::Mat> image, long id) : image(std::move(image)), id(id) {}

ImgModel::ImgModel(std::shared_ptr<ImgModel> other) : image(other->image), id(other->id) {}

std::shared_ptr<cv::Mat> ImgModel::GetOutputMat() { return image; }

void ImgModel::Decimate(int factor) {
    cv::resize(*image, *image, cv::Size(image->cols / factor, image->rows / factor), 0, 0, cv::INTER_AREA);
}

}  // namespace devicehub
