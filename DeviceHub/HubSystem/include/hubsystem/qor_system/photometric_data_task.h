// The "get_photometric_data" command: six photos under the ring-light segments, turned into normals and a height map.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "hubsystem/img_model.h"
#include "hubsystem/qor_system/command_ids.h"
#include "hubsystem/qor_system/command_work.h"
#include "hubsystem/qor_system/frontend_task.h"
#include "hubsystem/qor_system/models/photo_model.h"
#include "hubsystem/qor_system/msgp_func.h"
#include "hubsystem/qor_system/photo_cam.h"
#include "hubsystem/qor_system/qor_controller_handler.h"
#include "modcontrol/logger_manager.h"
#include "modcontrol/module_exception.h"

namespace veredodiz {

// Built by the frontend's intake, processed once on the hub thread. The system
// S provides GetQORController() and GetPhotoCam(). Sends, in order, the six
// snapshots (when "reqBaseImages"), the lightness average, the normal map and
// the scaled height map; "data" stays empty.
//
// The ring light has no auto-off: once a segment has been switched on, any
// later failure switches it off before the error is reported. A failing
// switch-off is logged as a warning and the original error stands.
template <class S>
class GetPhotometricData : public FrontendTask<S> {
public:
    explicit GetPhotometricData(FrontendRequest& request)
        : FrontendTask<S>("GetPhotometricData"), reqBaseImages(msgp_func::ExtractBool(request, "reqBaseImages")) {}

    void AddOutputData(std::shared_ptr<S> system, typename FrontendTask<S>::ResultMap&,
                       typename FrontendTask<S>::ImageList& images) override {
        auto controller = system->GetQORController();
        auto photo = system->GetPhotoCam();
        bool lit = false;  // a segment may be on
        try {
            std::vector<std::shared_ptr<cv::Mat>> copies;
            for (int segment = 1; segment <= 6; ++segment) {
                controller->SetRingLight(segment);
                lit = true;
                std::shared_ptr<PhotoModel> snapshot = photo->SnapPhotoModel(true);
                if (reqBaseImages) images.push_back(snapshot);
                copies.push_back(std::make_shared<cv::Mat>(snapshot->GetOutputMat()->clone()));
            }
            controller->SetRingLight(0);
            lit = false;
            const PhotometricImages result = ComputePhotometricImages(copies);
            images.push_back(std::make_shared<devicehub::ImgModel>(result.lightness, 0));
            images.push_back(std::make_shared<devicehub::ImgModel>(result.normals, 0));
            images.push_back(std::make_shared<devicehub::ImgModel>(result.scaledHeight, 0));
        } catch (...) {
            if (lit) SwitchOff(*controller);
            throw;
        }
    }
    std::string ResponseID() override { return GetPhotometricDataID; }

    bool reqBaseImages;

private:
    void SwitchOff(QORControllerHandler& controller) {
        std::string error;
        try {
            controller.SetRingLight(0);
            return;
        } catch (const modcontrol::ModuleException& e) {
            error = e.message;
        } catch (const std::exception& e) {
            error = e.what();
        } catch (...) {
            error = "Unknown Error";
        }
        modcontrol::LoggerManager::LogEvent(modcontrol::EventMsgType::Warning, this->name,
                                            "Ring light not switched off: " + error, "");
    }
};

}  // namespace veredodiz
