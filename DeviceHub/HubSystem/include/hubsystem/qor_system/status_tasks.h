// The commands that describe the station: "get_status" and "get_device_info".
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "camera_host/camera_host_manager.h"
#include "hubsystem/qor_system/command_ids.h"
#include "hubsystem/qor_system/command_work.h"
#include "hubsystem/qor_system/frontend_task.h"
#include "hubsystem/qor_system/photo_cam.h"
#include "hubsystem/qor_system/profile_cams.h"
#include "hubsystem/qor_system/qor_controller_handler.h"
#include "msgpack11/msgpack11.h"

// Both are built by the frontend's intake and processed once on the hub
// thread; the system S provides GetPhotoCam(), GetProfileCams() and
// GetQORController(), and "get_device_info" also HighContrastSupport().

// Replies whether the photo camera, the profile cameras and the controller are
// connected, and leaves a one-line summary as its report:
// "PhotoCam:<serial>|<limit>", "ProfCam<i>:<serial>|<limit>" for both profile
// cameras while they are connected, then "|" and three 1/0 digits (photo,
// profile, controller); limits are link throughput limits in millions.
template <class S>
class GetStatusTask : public veredodiz::FrontendTask<S> {
public:
    GetStatusTask() : veredodiz::FrontendTask<S>("GetStatus") {}

    void AddOutputData(std::shared_ptr<S> system, typename veredodiz::FrontendTask<S>::ResultMap& data,
                       typename veredodiz::FrontendTask<S>::ImageList&) override {
        auto photo = system->GetPhotoCam();
        auto profile = system->GetProfileCams();
        auto controller = system->GetQORController();
        data["photo"] = photo->IsConnected();
        data["profile"] = profile->IsConnected();
        data["controller"] = controller->IsConnected();

        std::string text;
        if (auto info = photo->GetCameraInfo()) text += veredodiz::CameraReport("PhotoCam:", *info);
        if (profile->IsConnected())
            for (int i = 0; i < 2; ++i)
                text += veredodiz::CameraReport("ProfCam" + std::to_string(i) + ":", profile->GetCameraInfo(i));
        text += "|";
        for (bool connected : {photo->IsConnected(), profile->IsConnected(), controller->IsConnected()})
            text += connected ? "1" : "0";
        report = text;
    }
    std::string ResponseID() override { return GetStatusID; }
    std::string GetTaskReport() override { return report; }

    std::string report;
};

// Replies with every camera (the photo camera when it answers, both profile
// cameras while connected, then the cameras on the bus that no device uses),
// the ring light when the controller reports segments, and whether high
// contrast is supported. Fails without a controller, after the cameras.
template <class S>
class GetDeviceInfo : public veredodiz::FrontendTask<S> {
public:
    GetDeviceInfo() : veredodiz::FrontendTask<S>("GetDeviceInfo") {}

    void AddOutputData(std::shared_ptr<S> system, typename veredodiz::FrontendTask<S>::ResultMap& data,
                       typename veredodiz::FrontendTask<S>::ImageList&) override {
        using msgpack11::MsgPack;
        auto photo = system->GetPhotoCam();
        auto profile = system->GetProfileCams();
        auto controller = system->GetQORController();
        MsgPack::object components;
        if (auto info = photo->GetCameraInfo()) components["photo_cam"] = veredodiz::CameraInfoToMsgPack(*info);
        if (profile->IsConnected())
            for (int i = 0; i < 2; ++i)
                components["profile" + std::to_string(i) + "_cam"] =
                    veredodiz::CameraInfoToMsgPack(profile->GetCameraInfo(i));
        const auto unregistered = camera_host::CameraHostManager::Instance().GetUnregisteredCameras();
        for (size_t i = 0; i < unregistered.size(); ++i)
            components["unregistered" + std::to_string(i) + "_cam"] = veredodiz::CameraInfoToMsgPack(unregistered[i]);
        const int segments = controller->GetCapabilities().psLightCount;
        if (segments > 0) components["ps_light"] = MsgPack::object{{"count", segments}};
        data["components"] = std::move(components);
        data["capabilities"] = MsgPack::object{{"high_contrast", system->HighContrastSupport()}};
    }
    std::string ResponseID() override { return GetDeviceInfoID; }
};
