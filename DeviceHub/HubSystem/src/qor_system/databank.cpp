// Image data banks.
#include "hubsystem/qor_system/databank.h"

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>

#include "hubsystem/qor_system/file_func.h"
#include "visionmath/mat_ext.h"

namespace fs = std::filesystem;

namespace databank {
namespace {

// An empty base leaves the folder as given, relative to the working directory; otherwise folder
// "Cam1" under base "/data" gives "/data/Cam1".
std::string RootOf(const std::string& folder, const std::string& base) {
    return base.empty() ? folder : (fs::path(base) / folder).string();
}

// The first "Grabbed_<n>" path under root that does not exist yet.
std::string FirstFreeGrabPath(const std::string& root, const std::string& suffix, int maxFiles) {
    // Probes Grabbed_0, Grabbed_1, and onward in order, so gaps are refilled: with Grabbed_0 and
    // Grabbed_2 present the next grab gets Grabbed_1.
    for (int i = 0; i < maxFiles; ++i) {
        std::string path = root + "/Grabbed_" + std::to_string(i) + suffix;
        std::error_code ec;
        // symlink_status does not follow links, so a link named Grabbed_<n> counts as taken even
        // when its target is gone.
        if (!fs::exists(fs::symlink_status(path, ec))) return path;
    }
    // Reporting success without writing would lose the operator's grab.
    throw std::runtime_error("No free grab name left in: " + root);
}

// The negative case is tested before the unsigned cast, which would otherwise turn -1 into a huge
// value that could slip past the count check.
void CheckIndex(int index, size_t count) {
    if (index < 0 || static_cast<size_t>(index) >= count) throw std::out_of_range("Invalid simulation index.");
}

}  // namespace

FolderBank::FolderBank(const std::string& folder, const std::string& extension, const std::string& base)
    : folder(folder), extension(extension), root_(RootOf(folder, base)) {}

CamDataBank::CamDataBank(const std::string& folder, const std::string& extension, const std::string& base)
    : FolderBank(folder, extension, base) {
    // A missing folder leaves names and paths empty; construction still succeeds and every later
    // GetSimulationData call throws out_of_range.
    if (file_func::FolderExists(root_)) {
        // Names and paths come back in the same order and stay parallel; index i of one always
        // belongs to index i of the other.
        auto listed = file_func::GetFiles(root_, extension);
        names = std::move(listed.first);
        paths = std::move(listed.second);
    }
}

std::pair<std::string, std::shared_ptr<cv::Mat>> CamDataBank::GetSimulationData(int index) const {
    CheckIndex(index, names.size());
    // IMREAD_UNCHANGED keeps the file's own depth and channel count, such as 16-bit or alpha
    // images, instead of converting them to 8-bit BGR.
    cv::Mat image = cv::imread(paths[index], cv::IMREAD_UNCHANGED);
    if (image.empty()) throw std::runtime_error("Failed to load image: " + paths[index]);
    return {names[index], std::make_shared<cv::Mat>(std::move(image))};
}

void CamDataBank::SaveGrabbedImage(std::shared_ptr<cv::Mat> image) {
    if (!image) throw std::invalid_argument("No image to save.");
    // Each save writes to the lowest free Grabbed_<n> carrying the bank's extension, directly
    // under the root.
    visionmath::MatExt::SaveOnDisk(FirstFreeGrabPath(root_, extension, max_files), *image);
}

CamsDataBank::CamsDataBank(const std::string& folder, const std::string& extension, const std::string& base)
    : FolderBank(folder, extension, base) {
    if (file_func::FolderExists(root_)) {
        // Each subdirectory of the root is one image set, read back later as one camera image per
        // file.
        auto listed = file_func::GetDirectories(root_);
        names = std::move(listed.first);
        paths = std::move(listed.second);
    }
}

std::pair<std::string, std::vector<std::shared_ptr<cv::Mat>>> CamsDataBank::GetSimulationData(int index) const {
    CheckIndex(index, names.size());
    auto [files, filePaths] = file_func::GetFiles(paths[index], extension);
    // A set is written as 0.png, 1.png, ...; the listing order is not stable, and
    // image i must reach camera i, so read in name order with numbers compared as numbers.
    std::vector<size_t> order(files.size());
    std::iota(order.begin(), order.end(), size_t{0});
    const auto& fileNames = files;  // clang 14 cannot capture a structured binding
    // Numeric order puts 2.png before 10.png, which plain string order would reverse.
    std::sort(order.begin(), order.end(),
              [&fileNames](size_t a, size_t b) { return file_func::NaturalLess(fileNames[a], fileNames[b]); });
    std::vector<std::shared_ptr<cv::Mat>> images;
    for (size_t i : order) {
        cv::Mat image = cv::imread(filePaths[i], cv::IMREAD_UNCHANGED);
        // An unreadable file is skipped rather than failing the set, so the images after it each
        // move down one index.
        if (!image.empty()) images.push_back(std::make_shared<cv::Mat>(std::move(image)));
    }
    // Only a set in which no file loads at all is an error.
    if (images.empty()) throw std::runtime_error("No valid images found in: " + paths[index]);
    return {names[index], std::move(images)};
}

void CamsDataBank::SaveGrabbedImages(const std::vector<std::shared_ptr<cv::Mat>>& images) {
    // Every image is checked before anything is created, so a null entry leaves no half-written
    // set on disk.
    for (const auto& image : images) {
        if (!image) throw std::invalid_argument("No image to save.");
    }
    // With an empty suffix the free name is a folder, and the images go inside it as 0<ext>,
    // 1<ext>, and so on, the order GetSimulationData reads them back.
    const std::string set = FirstFreeGrabPath(root_, "", max_files);
    // This overload throws on failure, so a folder that cannot be made stops the save before any
    // image is written.
    fs::create_directories(set);
    for (size_t j = 0; j < images.size(); ++j) {
        visionmath::MatExt::SaveOnDisk(set + "/" + std::to_string(j) + extension, *images[j]);
    }
}

}  // namespace databank
