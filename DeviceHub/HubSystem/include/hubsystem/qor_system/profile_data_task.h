// The "get_profile_data" command: the station's profile measurement from both profile cameras.
#pragma once

#include <array>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core/types.hpp>

#include "hubsystem/qor_system/command_ids.h"
#include "hubsystem/qor_system/frontend_task.h"
#include "hubsystem/qor_system/models/profile_model.h"
#include "hubsystem/qor_system/msgp_func.h"
#include "hubsystem/qor_system/processing/processing_function.h"
#include "hubsystem/qor_system/processing/world_points.h"
#include "hubsystem/qor_system/profile_cams.h"
#include "hubsystem/qor_system/qor_controller_handler.h"

namespace veredodiz {

// Snaps both profile cameras with the lasers on, extracts each laser line as raster points on two
// worker threads, maps them to world points with each camera's calibration and joins them into one
// closed profile; the request chooses what the reply carries. The system S provides GetProfileCams,
// GetQORController, HighContrastSupport, GetFragmetFilterSettings and GetProfileSmoothSettings.
// Runs on the hub thread, which waits for both workers.
template <class S>
class GetProfileData : public FrontendTask<S> {
public:
    using typename FrontendTask<S>::ResultMap;
    using typename FrontendTask<S>::ImageList;
    using Points = std::vector<cv::Point2f>;

    explicit GetProfileData(msgp_func::Request& request)
        : FrontendTask<S>("GetProfileData"),
          cutOutRects(msgp_func::ExtractRects(request, "cutOutRects")),
          reqImages(msgp_func::ExtractBool(request, "reqImages")),
          reqRasterPoints(msgp_func::ExtractBool(request, "reqRasterPoints")),
          reqProfilePoints(msgp_func::ExtractBool(request, "reqProfilePoints")),
          reqWorldPoints(msgp_func::ExtractBool(request, "reqWorldPoints")),
          sensitivity(msgp_func::ExtractFloat32(request, "sensitivity")),
          smooth(msgp_func::ExtractFloat32(request, "smooth")),
          fragmentFilter(msgp_func::ExtractBool(request, "fragment_filter")),
          highContrast(msgp_func::ExtractBool(request, "high_contrast")) {}

    void AddOutputData(std::shared_ptr<S> system, ResultMap& data, ImageList& images) override {
        const std::shared_ptr<ProfileCamsHandler> cams = system->GetProfileCams();
        const std::shared_ptr<QORControllerHandler> controller = system->GetQORController();
        const bool contrastSupported = system->HighContrastSupport();
        const FragmentFilterSettings fragmentSettings = system->GetFragmetFilterSettings();
        const std::pair<float, float> smoothScale = system->GetProfileSmoothSettings();  // {sigma scale, gap}
        const SmoothFilterSettings smoothing{smoothScale.second, smoothScale.first * smooth};

        controller->SetLaser(true);  // the controller switches them off 2000 ms later
        bool contrast = false;
        if (contrastSupported) {
            controller->SetHighContrast(highContrast);
            contrast = highContrast;
        }
        const std::vector<std::shared_ptr<ProfileModel>> models = cams->SnapProfileModels(contrast);
        // Fewer models than cameras means a camera is not bound; no measurement is made from half a pair.
        if (models.size() < 2) {
            throw std::runtime_error("Profile data needs two profile cameras, the snap gave " +
                                     std::to_string(models.size()) + ".");
        }
        if (cutOutRects) {
            for (size_t j = 0; j < models.size() && j < cutOutRects->size(); ++j)
                models[j]->SetCutOutRect((*cutOutRects)[j]);
        }

        std::array<Points, 2> raster;
        if (reqRasterPoints || reqProfilePoints || reqWorldPoints)
            raster = ExtractRaster(*models[0], *models[1], fragmentSettings);

        std::array<Points, 2> world;
        if (reqProfilePoints || reqWorldPoints) {
            for (size_t j = 0; j < 2; ++j) world[j] = ToWorldPoints(CalibrationOf(*cams, j), raster[j]);
        }

        Points profile;
        if (reqProfilePoints) {
            profile = world[0];
            profile.insert(profile.end(), world[1].rbegin(), world[1].rend());
            if (smooth != 0.0f) ApplySmoothFilter(profile, smoothing);  // a NaN smooth is not 0 and fails there
            if (!profile.empty()) profile.push_back(profile.front());
        }

        // Read last: a command that fails leaves the press latched for the next one.
        data["pedal"] = controller->GetPedalPushed();
        if (reqRasterPoints) data["raster_points"] = PerCamera(raster);
        if (reqWorldPoints) data["world_points"] = PerCamera(world);
        if (reqProfilePoints) data["profile_points"] = msgpack11::MsgPack(msgp_func::PointsToMsgPack(profile));
        if (reqImages) {
            for (const auto& model : models) images.push_back(model);
        }
    }

    std::string ResponseID() override { return GetProfileDataID; }

    std::optional<std::vector<cv::Rect>> cutOutRects;
    bool reqImages;
    bool reqRasterPoints;
    bool reqProfilePoints;
    bool reqWorldPoints;
    float sensitivity;
    float smooth;
    bool fragmentFilter;
    bool highContrast;

private:
    // Both cameras' raster points at once, one worker each. Both workers are always awaited, so no
    // thread outlives the command and no error escapes a thread; worker 0's error is reported first.
    std::array<Points, 2> ExtractRaster(const ProfileModel& first, const ProfileModel& second,
                                        const FragmentFilterSettings& fragmentSettings) const {
        auto work = [this, &fragmentSettings](const ProfileModel* model) {
            Points points = model->ExtractRasterPoints(sensitivity);
            if (fragmentFilter) ApplyFragmentFilter(points, fragmentSettings);
            return points;
        };
        std::future<Points> worker0 = std::async(std::launch::async, work, &first);
        std::future<Points> worker1;
        try {
            worker1 = std::async(std::launch::async, work, &second);
        } catch (...) {
            worker0.wait();  // worker 1 could not start: nothing may be left running
            throw;
        }
        worker0.wait();
        worker1.wait();
        return {worker0.get(), worker1.get()};
    }

    // A fresh copy of camera j's calibration; "vector" when the cameras hold none for it.
    static visionmath::CameraCalibration CalibrationOf(ProfileCamsHandler& cams, size_t j) {
        std::vector<visionmath::CameraCalibration> calibrations = cams.GetCalibration();
        if (j >= calibrations.size()) throw std::out_of_range("vector");
        return calibrations[j];
    }

    static msgpack11::MsgPack PerCamera(const std::array<Points, 2>& lists) {
        msgpack11::MsgPack::array perCamera;
        perCamera.reserve(lists.size());
        for (const Points& points : lists) perCamera.emplace_back(msgp_func::PointsToMsgPack(points));
        return msgpack11::MsgPack(std::move(perCamera));
    }
};

}  // namespace veredodiz
