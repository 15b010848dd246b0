// The service's built-in settings: there is no configuration file; only the TCP port has a command-line override.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "hubsystem/qor_system/exp_gain.h"
#include "hubsystem/qor_system/processing/processing_function.h"
#include "hubsystem/settings.h"

namespace cv {
class Mat;
}

// Camera selection: accepted models and exclusivity group.
extern const devicehub::CamSettings PhotocamSettings;
extern const devicehub::CamSettings ProfileCamsSettings;

// Exposure sliders.
extern const veredodiz::ExpGainSettings PhotocamExpGainSettings;
extern const veredodiz::ExpGainSettings ProfileCamsExpGainSettings;

// Frontend link; the system applies the port override to its own copy.
extern const devicehub::TcpIpSettings FrontendSettings;
extern const devicehub::SerialSettings ControllerSettings;

// Millimetres per pixel by camera model.
extern const std::map<std::string, float> SizePerPixel;

// Point-sequence smoothing: {sigma at full smoothing, fragment gap}.
extern const std::pair<float, float> ProfileSmoothSettings;
extern const std::pair<float, float> PhotoSmoothSettings;
extern const veredodiz::FragmentFilterSettings FragmentFilterSettings;

constexpr int ProfileCamsCount = 2;

// Pin coordinates (x, y, z in mm; 9 x 3 CV_32F) of the calibration target of each profile camera.
extern const std::vector<cv::Mat> MyPinSetup;

// Device identifiers: device name, status key, event source and console label.
inline const std::string FrontendID = "Frontend";
inline const std::string ControllerID = "Control";
inline const std::string PhotoCamID = "PhotoCam";
inline const std::string ProfileCamsID = "ProfiCams";

// Image folders, relative to the working directory.
inline const std::string PhotoDataDir = "PhotoCam";
inline const std::string PhotoDataExt = ".png";
inline const std::string ProfileDataDir = "ProfileCams";
inline const std::string ProfileDataExt = ".png";

// The build banner shown by the console.
extern const std::string g_build_info;
