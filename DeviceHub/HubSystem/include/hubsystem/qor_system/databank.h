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

// What both banks hold: their folder, and the entries listed once at construction.
// Index i of `names` and `paths` is simulation index i.
class FolderBank {
public:
    int max_files = 1000;  // grab names tried: numbers 0 .. max_files - 1
    std::string folder;
    std::string extension;
    std::vector<std::string> names;
    std::vector<std::string> paths;

protected:
    FolderBank(const std::string& folder, const std::string& extension, const std::string& base);

    std::string root_;  // the folder as reached from here (under `base` when one is given)
};

// The photo camera's folder of single images. Lists its folder once, at
// construction. `base` is the folder the bank's folder lives in (default: the
// working directory). Hub thread only.
class CamDataBank : public FolderBank {
public:
    CamDataBank(const std::string& folder, const std::string& extension, const std::string& base = {});

    // File name and image of entry `index`.
    std::pair<std::string, std::shared_ptr<cv::Mat>> GetSimulationData(int index) const;
    // Writes the image as the first free "Grabbed_<n>" file.
    void SaveGrabbedImage(std::shared_ptr<cv::Mat> image);

};

// The profile cameras' folder of image sets, one sub-folder per set. Hub thread only.
class CamsDataBank : public FolderBank {
public:
    CamsDataBank(const std::string& folder, const std::string& extension, const std::string& base = {});

    // Set name and its images; image i belongs to profile camera i.
    std::pair<std::string, std::vector<std::shared_ptr<cv::Mat>>> GetSimulationData(int index) const;
    // Writes the images as 0.png, 1.png, ... into the first free "Grabbed_<n>" set folder.
    void SaveGrabbedImages(const std::vector<std::shared_ptr<cv::Mat>>& images);

};

}  // namespace databank
