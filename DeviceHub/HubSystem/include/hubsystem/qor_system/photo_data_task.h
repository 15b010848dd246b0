// The "get_photo_data" command: one photo, optionally colour-corrected, decimated, with the item's contours and the pedal.
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/types.hpp>

#include "hubsystem/qor_system/command_ids.h"
#include "hubsystem/qor_system/command_work.h"
#include "hubsystem/qor_system/frontend_task.h"
#include "hubsystem/qor_system/models/photo_model.h"
#include "hubsystem/qor_system/msgp_func.h"
#include "hubsystem/qor_system/photo_cam.h"
#include "hubsystem/qor_system/qor_controller_handler.h"

namespace veredodiz {

// Built by the frontend's intake, processed once on the hub thread. The system
// S provides GetPhotoCam(), GetQORController() and GetPhotoSmoothSettings()
// ({sigma at full smoothing, fragment gap}). Replies with "pedal" and, when
// the contour is asked for, "contour" and "nestedContour", and sends the photo.
template <class S>
class GetPhotoData : public FrontendTask<S> {
public:
    // Reads the keys in a fixed order; the first missing required key refuses the request.
    explicit GetPhotoData(FrontendRequest& request) : FrontendTask<S>("GetPhotoData") {
        decimateFactor = std::clamp(msgp_func::ExtractInt32(request, "decimateFactor"), 1, 5);
        threshold = msgp_func::ExtractFloat32(request, "threshold");
        reqNestedContour = msgp_func::ExtractBool(request, "reqNestedContour");
        reqItemContour = reqNestedContour || msgp_func::ExtractBool(request, "reqItemContour");
        contourColorExtraction = msgp_func::ExtractOBool(request, "ContourColorExtraction").value_or(false);
        cutOutRect = msgp_func::ExtractRect(request, "cutOutRect");
        colorCorrection = msgp_func::ExtractOBool(request, "colorCorrection").value_or(false);
        smooth = msgp_func::ExtractOFloat32(request, "smooth").value_or(0.0f);
        oneShot = msgp_func::ExtractOBool(request, "oneShot").value_or(false);
    }

    void AddOutputData(std::shared_ptr<S> system, typename FrontendTask<S>::ResultMap& data,
                       typename FrontendTask<S>::ImageList& images) override {
        auto photo = system->GetPhotoCam();
        auto controller = system->GetQORController();
        const std::pair<float, float> smoothSettings = system->GetPhotoSmoothSettings();

        std::shared_ptr<PhotoModel> model = photo->SnapPhotoModel(oneShot);
        if (colorCorrection) model->ColorCorrect(photo->GetColorCalibration().value());
        model->Decimate(decimateFactor);

        if (reqItemContour) {
            auto contours = model->ExtractContours(threshold, reqNestedContour, cutOutRect, contourColorExtraction);
            if (smooth != 0.0f) {  // a NaN smooths too, and fails there
                const SmoothFilterSettings settings{smoothSettings.second, smoothSettings.first * smooth};
                SmoothContour(contours[0], settings);
                SmoothContour(contours[1], settings);
            }
            data["contour"] = msgp_func::PointsToMsgPack<cv::Point_<int>>(contours[0]);
            data["nestedContour"] = msgp_func::PointsToMsgPack<cv::Point_<int>>(contours[1]);
        }
        data["pedal"] = controller->GetPedalPushed();
        images.push_back(model);
    }
    std::string ResponseID() override { return GetPhotoDataID; }

    int decimateFactor = 1;
    bool reqItemContour = false;
    bool reqNestedContour = false;
    bool contourColorExtraction = false;
    float threshold = 0.0f;
    float smooth = 0.0f;
    std::optional<cv::Rect> cutOutRect;
    bool colorCorrection = false;
    bool oneShot = false;
};

}  // namespace veredodiz
