// The calibration commands: "get_pin_points" finds the target's pins on one profile camera, "set_calibration"
// calibrates both cameras from the pins the client collected.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/types.hpp>

#include "hubsystem/qor_system/command_ids.h"
#include "hubsystem/qor_system/frontend_task.h"
#include "hubsystem/qor_system/models/pin_points.h"
#include "hubsystem/qor_system/models/profile_model.h"
#include "hubsystem/qor_system/msgp_func.h"
#include "hubsystem/qor_system/profile_cams.h"
#include "hubsystem/qor_system/qor_controller_handler.h"

namespace veredodiz {

// Snaps one profile camera with the lasers on and answers its pin points with the whole image. The
// system S provides GetQORController, GetProfileCams and HighContrastSupport. Hub thread only.
template <class S>
class GatherPinPoints : public FrontendTask<S> {
public:
    using typename FrontendTask<S>::ResultMap;
    using typename FrontendTask<S>::ImageList;

    explicit GatherPinPoints(msgp_func::Request& request)
        : FrontendTask<S>("GatherPinPoints"),
          cutOutRect(msgp_func::ExtractRect(request, "cutOutRect")),
          camera(msgp_func::ExtractOInt32(request, "camI").value_or(0)),
          highContrast(msgp_func::ExtractBool(request, "high_contrast")) {}

    void AddOutputData(std::shared_ptr<S> system, ResultMap& data, ImageList& images) override {
        const std::shared_ptr<QORControllerHandler> controller = system->GetQORController();
        const std::shared_ptr<ProfileCamsHandler> cams = system->GetProfileCams();
        const bool contrastSupported = system->HighContrastSupport();

        controller->SetLaser(true);  // the controller switches them off 2000 ms later
        bool contrast = false;
        if (contrastSupported) {
            controller->SetHighContrast(highContrast);
            contrast = highContrast;
        }
        const std::shared_ptr<ProfileModel> model = cams->SnapProfileModel(camera, contrast);
        if (cutOutRect) model->SetCutOutRect(*cutOutRect);
        const PinPoints pins = model->ExtractPinPoints(camera == 0);
        msgpack11::MsgPack points(msgp_func::PointsToMsgPack(pins.points));

        // Read last: a command that fails leaves the press latched for the next one.
        data["pedal"] = controller->GetPedalPushed();
        data["pin_points"] = std::move(points);
        images.push_back(model);
    }

    std::string ResponseID() override { return GatherPinPointsID; }

    std::optional<cv::Rect> cutOutRect;
    std::int32_t camera;
    bool highContrast;
};

// Calibrates both profile cameras from the pin points of each camera ("pin_points", camera 0 first);
// without the key the calibration is cleared. A present but malformed list refuses the request. The
// system S provides GetProfileCams. Hub thread only.
template <class S>
class SetCalibration : public FrontendTask<S> {
public:
    using typename FrontendTask<S>::ResultMap;
    using typename FrontendTask<S>::ImageList;

    explicit SetCalibration(msgp_func::Request& request) : FrontendTask<S>("SetCalibration") {
        if (auto lists = msgp_func::ExtractPointLists(request, "pin_points")) {
            for (auto& points : *lists) pins.emplace_back(std::move(points));
        }
    }

    void AddOutputData(std::shared_ptr<S> system, ResultMap&, ImageList&) override {
        system->GetProfileCams()->CalibrateByTargets(pins);
    }

    std::string ResponseID() override { return SetCalibrationID; }

    std::vector<PinPoints> pins;
};

}  // namespace veredodiz
