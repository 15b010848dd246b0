// A grabbed image with its frame number; base of the measurement models.
#pragma once

#include <memory>

namespace cv {
class Mat;
}

namespace devicehub {

// Every model made from another shares its matrix (no pixel copy).
class ImgModel {
public:
    ImgModel(std::shared_ptr<cv::Mat> image, long id);
    explicit ImgModel(std::shared_ptr<ImgModel> other);
    virtual ~ImgModel() = default;

    virtual std::shared_ptr<cv::Mat> GetOutputMat();
    // Shrinks the shared matrix in place by an integer factor (area interpolation);
    // factor 1 changes nothing. Throws std::invalid_argument when no pixel would be left.
    void Decimate(int factor);

    std::shared_ptr<cv::Mat> image;
    long id = 0;
};

}  // namespace devicehub
