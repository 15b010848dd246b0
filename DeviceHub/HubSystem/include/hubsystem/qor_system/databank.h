// Image data banks: simulation images from the image folders and grabbed images saved into them.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace cv {
class Mat;
}

namespace databank {

// The photo camera's folder of single images. Lists its folder once, at
// construction. `base` is the folder the bank's folder lives in (default: the
// working directory). Hub thread only.
class CamDataBank {
public:
    CamDataBank(const std::string& folder, const std::string& extension, const std::string& base = {});

    // File name and image of entry `index`.
    std::pair<std::string, std::shared_ptr<cv::Mat>> GetSimulationData(int index) const;
    // Writes the image as the first free "Grabbed_<n>" file.
    void SaveGrabbedImage(std::shared_ptr<cv::Mat> image);

    int max_files = 1000;
    std::string folder;
    std::string extension;
    std::vector<std::string> names;
    std::vector<std::string> paths;

private:
    std::string root_;
};

// The profile cameras' folder of image sets, one sub-folder per set. Hub thread only.
class CamsDataBank {
public:
    CamsDataBank(const std::string& folder, const std::string& extension, const std::string& base = {});

    // Set name and its images; image i belongs to profile camera i.
    std::pair<std::string, std::vector<std::shared_ptr<cv::Mat>>> GetSimulationData(int index) const;
    // Writes the images as 0.png, 1.png, ... into the first free "Grabbed_<n>" set folder.
    void SaveGrabbedImages(const std::vector<std::shared_ptr<cv::Mat>>& images);

    int max_files = 1000;
    std::string folder;
    std::string extension;
    std::vector<std::string> names;
    std::vector<std::string> paths;

private:
    std::string root_;
};

}  // namespace databank
