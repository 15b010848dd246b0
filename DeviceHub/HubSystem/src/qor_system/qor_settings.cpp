// The service's built-in settings.
#include "hubsystem/qor_system/qor_settings.h"

#include <cmath>

#include <opencv2/core.hpp>

// Fixed settings the system object builds its devices with. They cover the accepted camera models
// for the photo and profile cameras, exposure and gain settings, a loopback frontend endpoint,
// size per pixel by camera model, smoothing and fragment-filter values, the two profile pin
// targets and a build description.
const devicehub::CamSettings PhotocamSettings{{"1800 U-2050c", "daA2500-14uc", "daA3840-45uc", "acA5472-17uc"}, 0};
const devicehub::CamSettings ProfileCamsSettings{{"daA1280-54um", "daA1920-160um"}, 1};

const veredodiz::ExpGainSettings PhotocamExpGainSettings{3000.0f, 300000.0f, 0.0f, 0.0f, 1.0f};
const veredodiz::ExpGainSettings ProfileCamsExpGainSettings{20.0f, 2000.0f, 0.0f, 17.0f, 0.7f};

const devicehub::TcpIpSettings FrontendSettings{"127.0.0.1", 23123, 2};
const devicehub::SerialSettings ControllerSettings{};

const std::map<std::string, float> SizePerPixel{
    {"daA2500-14uc", 0.100159f},
    {"daA3840-45uc", 0.0912213f},
    {"daA1280-54um", 0.11f},
    {"daA1920-160um", 0.11f},
};

const std::pair<float, float> ProfileSmoothSettings{15.0f, 5.0f};
const std::pair<float, float> PhotoSmoothSettings{45.0f, 5.0f};
const veredodiz::FragmentFilterSettings FragmentFilterSettings{3.0f, 12.0f, 0.0f};

namespace {

std::vector<cv::Mat> MakePinSetup() {
    const double shift = 10.0 * std::sqrt(2.0);  // rounded once, to the nearest float
    const float xs[9] = {10, 10, 45, 85, 120, 155, 195, 230, 230};
    const float y0[9] = {80, 10, 60, 25, 45, 25, 60, 10, 80};
    const float y1[9] = {10, 80, 60, 25, 45, 25, 60, 80, 10};
    // One 9 by 3 float matrix per profile camera, with a row per pin holding x, y and a z of 0.
    // ProfileCams requires each camera to report exactly 9 pins to match.
    cv::Mat first(9, 3, CV_32F), second(9, 3, CV_32F);
    for (int i = 0; i < 9; ++i) {
        first.at<float>(i, 0) = xs[i];
        first.at<float>(i, 1) = static_cast<float>(y0[i] + shift);
        first.at<float>(i, 2) = 0.0f;
        second.at<float>(i, 0) = xs[i];
        second.at<float>(i, 1) = y1[i];
        second.at<float>(i, 2) = 0.0f;
    }
    return {first, second};
}

}  // namespace

// Built during static initialisation, before main runs.
const std::vector<cv::Mat> MyPinSetup = MakePinSetup();

const std::string g_build_info = std::string("BuildType: ") + "RELEASE" + " | Version: " + "0.2.5" +
                                 " | HostMode: " + "LOCAL";
