// The colour-calibration commands: "get_color_calibration" measures one from a chart, "set_color_calibration" stores one.
#pragma once

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "hubsystem/img_model.h"
#include "hubsystem/qor_system/command_ids.h"
#include "hubsystem/qor_system/command_work.h"
#include "hubsystem/qor_system/frontend_task.h"
#include "hubsystem/qor_system/models/photo_model.h"
#include "hubsystem/qor_system/msgp_func.h"
#include "hubsystem/qor_system/photo_cam.h"
#include "visionmath/color_calibration.h"

// Both are built by the frontend's intake and processed once on the hub
// thread; the system S provides GetPhotoCam().
namespace veredodiz {

// Takes a photo of the chart and replies with "valid" and, when a calibration
// was made, "calibration"; sends the photo with the patch grid drawn on it, or
// unchanged when no chart was found. Stores nothing.
template <class S>
class GetColorCalibration : public FrontendTask<S> {
public:
    GetColorCalibration() : FrontendTask<S>("GetColorCalibration") {}

    void AddOutputData(std::shared_ptr<S> system, typename FrontendTask<S>::ResultMap& data,
                       typename FrontendTask<S>::ImageList& images) override {
        std::shared_ptr<PhotoModel> snapshot = system->GetPhotoCam()->SnapPhotoModel(false);
        auto [valid, result] = PhotoModel::GetColorCalibration(snapshot->GetOutputMat());
        const auto& [calibration, image] = result;
        if (image) images.push_back(std::make_shared<devicehub::ImgModel>(image, 0));
        data["valid"] = valid;
        if (valid && calibration) data["calibration"] = ColorCalibrationToMsgPack(*calibration);
    }
    std::string ResponseID() override { return GetColorCalibrationID; }
};

// Hands the request's gains and offsets (three finite numbers each) to the
// photo camera, which applies them to colour-corrected photos from then on.
template <class S>
class SetColorCalibration : public FrontendTask<S> {
public:
    explicit SetColorCalibration(FrontendRequest& request) : FrontendTask<S>("SetColorCalibration") {
        const std::vector<double> gain = msgp_func::ExtractFloat64Array(request, "gain");
        const std::vector<double> offset = msgp_func::ExtractFloat64Array(request, "offset");
        auto finite = [](const std::vector<double>& v) {
            for (double x : v)
                if (!std::isfinite(x)) return false;
            return true;
        };
        if (gain.size() != 3 || offset.size() != 3 || !finite(gain) || !finite(offset))
            throw std::runtime_error("set_color_calibration expects gain and offset arrays with 3 floats each.");
        for (int i = 0; i < 3; ++i) {
            calibration.gain[i] = gain[i];
            calibration.offset[i] = offset[i];
        }
    }

    void AddOutputData(std::shared_ptr<S> system, typename FrontendTask<S>::ResultMap&,
                       typename FrontendTask<S>::ImageList&) override {
        system->GetPhotoCam()->SetColorCalibration(calibration);
    }
    std::string ResponseID() override { return SetColorCalibrationID; }

    visionmath::ColorCalibration calibration;
};

}  // namespace veredodiz
