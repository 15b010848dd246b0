// The commands that only switch something: "set_lamp", "set_exp_gain", "set_wb" and "set_ringlight".
#pragma once

#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "hubsystem/qor_system/command_ids.h"
#include "hubsystem/qor_system/frontend_task.h"
#include "hubsystem/qor_system/msgp_func.h"
#include "hubsystem/qor_system/photo_cam.h"
#include "hubsystem/qor_system/profile_cams.h"
#include "hubsystem/qor_system/qor_controller_handler.h"

// Each task is built by the frontend's intake with its request values read, and
// processed once on the hub thread; the system S provides GetQORController(),
// GetPhotoCam() and GetProfileCams(). On success each replies with an empty "data".
namespace veredodiz {

// Switches the photo light; reports "State : ON" or "State : OFF".
template <class S>
class SetLamp : public FrontendTask<S> {
public:
    explicit SetLamp(FrontendRequest& request)
        : FrontendTask<S>("SetLamp"), state(msgp_func::ExtractBool(request, "state")) {}

    void AddOutputData(std::shared_ptr<S> system, typename FrontendTask<S>::ResultMap&,
                       typename FrontendTask<S>::ImageList&) override {
        system->GetQORController()->SetPhotoLight(state);
    }
    std::string ResponseID() override { return SetLampID; }
    std::string GetTaskReport() override { return state ? "State : ON" : "State : OFF"; }

    bool state;
};

// Applies the exposure sliders and the gamma that the request holds, in the
// order profile camera 0, profile camera 1, photo camera, gamma; an absent key
// leaves its setting alone. A value that is not finite is refused before any of
// them is applied.
template <class S>
class SetExpGain : public FrontendTask<S> {
public:
    explicit SetExpGain(FrontendRequest& request)
        : FrontendTask<S>("SetExpGain"),
          topExp(msgp_func::ExtractOFloat32(request, "TopExp")),
          botExp(msgp_func::ExtractOFloat32(request, "BotExp")),
          photoExp(msgp_func::ExtractOFloat32(request, "PhotoExp")),
          gammaCorrection(msgp_func::ExtractOFloat32(request, "GammaCorrection")) {}

    void AddOutputData(std::shared_ptr<S> system, typename FrontendTask<S>::ResultMap&,
                       typename FrontendTask<S>::ImageList&) override {
        for (const auto& [key, value] : {std::pair{"TopExp", topExp}, std::pair{"BotExp", botExp},
                                         std::pair{"PhotoExp", photoExp}, std::pair{"GammaCorrection", gammaCorrection}})
            if (value && !std::isfinite(*value))
                throw std::invalid_argument(std::string(key) + " is not a finite number.");
        auto photo = system->GetPhotoCam();
        auto profile = system->GetProfileCams();
        if (topExp) profile->SetExpGain(0, *topExp);
        if (botExp) profile->SetExpGain(1, *botExp);
        if (photoExp) photo->SetExpGain(*photoExp);
        if (gammaCorrection) photo->SetGammaCorrection(*gammaCorrection);
    }
    std::string ResponseID() override { return SetExpGainID; }

    std::optional<float> topExp, botExp, photoExp, gammaCorrection;
};

// Runs the photo camera's white balance once.
template <class S>
class SetWB : public FrontendTask<S> {
public:
    SetWB() : FrontendTask<S>("SetWB") {}

    void AddOutputData(std::shared_ptr<S> system, typename FrontendTask<S>::ResultMap&,
                       typename FrontendTask<S>::ImageList&) override {
        system->GetPhotoCam()->AutoWB();
    }
    std::string ResponseID() override { return SetWBID; }
};

// Lights one ring-light segment (1 to 6), or none (0, also when the key is
// absent). Any other value is refused before anything reaches the box.
template <class S>
class SetRingLight : public FrontendTask<S> {
public:
    explicit SetRingLight(FrontendRequest& request)
        : FrontendTask<S>("SetRingLight"), ringLight(msgp_func::ExtractOInt32(request, "ring_light")) {}

    void AddOutputData(std::shared_ptr<S> system, typename FrontendTask<S>::ResultMap&,
                       typename FrontendTask<S>::ImageList&) override {
        const int segment = ringLight.value_or(0);
        if (segment < 0 || segment > 6)
            throw std::invalid_argument("Ring light segment " + std::to_string(segment) + " is outside 0 to 6.");
        system->GetQORController()->SetRingLight(segment);
    }
    std::string ResponseID() override { return SetRingLightID; }

    std::optional<int> ringLight;
};

}  // namespace veredodiz
