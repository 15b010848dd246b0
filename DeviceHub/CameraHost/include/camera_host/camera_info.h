// Camera descriptions and trigger set-ups.
#pragma once

#include <cstdint>
#include <string>

#include <opencv2/core/types.hpp>

namespace camera_host {

// Only serialNumber and modelName are filled for cameras that are not registered.
struct CameraInfo {
    std::string serialNumber;
    std::string modelName;
    int reserved = 0;
    cv::Size size;
    bool isOpen = false;
    std::int64_t throughputLimit = 0;
    std::int64_t throughputLimitMax = 0;
};

enum class MyTriggerType : int {
    FreeRun = 0,
    HardwareFrameStart = 1,
    HardwareAcquisitionStart = 2,
    HardwareExposureStart = 3,
    SoftwareFrameStart = 4,
};

}  // namespace camera_host
