// The station's devices as the console shows them: each device's menu and the console tasks its entries hand over.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hubsystem/qor_system/models/photo_model.h"
#include "hubsystem/qor_system/models/profile_model.h"
#include "hubsystem/qor_system/photo_cam.h"
#include "hubsystem/qor_system/profile_cams.h"
#include "hubsystem/qor_system/qor_controller_handler.h"
#include "hubsystem/terminal_manifest.h"
#include "modcontrol/task.h"
#include "statemachine/states.h"
#include "terminal/set_simulation_task.h"
#include "terminal/simulation_state.h"

namespace veredodiz {

// Console tasks: made on the console thread, processed on the hub thread
// through the system's operations.

template <class S>
class PhotoCamSimTask : public terminal::SetSimulationTask<S> {
public:
    PhotoCamSimTask(bool on, int index) : terminal::SetSimulationTask<S>("PhotoCamSim", on, index) {}
    void Process(std::shared_ptr<S> system) override { system->SetPhotoSimulation(this->on, this->index); }
};

template <class S>
class ProfileCamsSimTask : public terminal::SetSimulationTask<S> {
public:
    ProfileCamsSimTask(bool on, int index) : terminal::SetSimulationTask<S>("ProfileCamsSim", on, index) {}
    void Process(std::shared_ptr<S> system) override { system->SetProfileSimulation(this->on, this->index); }
};

template <class S>
class ControllerSimTask : public terminal::SetSimulationTask<S> {
public:
    ControllerSimTask(bool on, int index) : terminal::SetSimulationTask<S>("ControllerSim", on, index) {}
    void Process(std::shared_ptr<S> system) override { system->SetControllerSimulation(this->on); }
};

// One free-running snap of the current photo camera, saved as the next grabbed file.
template <class S>
class PhotoCamGrabTask : public modcontrol::Task<S> {
public:
    PhotoCamGrabTask() : modcontrol::Task<S>("PhotoCamGrab") {}
    void Process(std::shared_ptr<S> system) override {
        auto model = system->GetPhotoCam()->SnapPhotoModel(false);
        system->GrabPhotoImg(model->GetOutputMat());
    }
};

// Lasers on (they stay on), one snap per profile camera, saved as the next grabbed set.
template <class S>
class ProfileCamsGrabTask : public modcontrol::Task<S> {
public:
    ProfileCamsGrabTask() : modcontrol::Task<S>("ProfileCamsGrab") {}
    void Process(std::shared_ptr<S> system) override {
        system->GetQORController()->SetLaser(true);
        const auto models = system->GetProfileCams()->SnapProfileModels(false);
        std::vector<std::shared_ptr<cv::Mat>> images;
        for (const auto& model : models) images.push_back(model->GetOutputMat());
        system->GrabProfileImgs(images);
    }
};

// Manifests: built once by the system; the console asks each for its menu once.

// A camera's menu: its simulation list, then "Operations" with a grab and three placeholder entries.
template <class S, class SimTask, class GrabTask>
std::shared_ptr<statemachine::DynamicState<S>> CameraDeviceMenu(const std::vector<std::string>& simulationNames,
                                                                 const std::vector<std::string>& placeholders) {
    using Menu = statemachine::MenuDynamicState<S>;
    using Empty = statemachine::ActionDynamicState<S, modcontrol::EmptyTask<S>>;
    std::vector<std::shared_ptr<statemachine::SelectDynamicState<S>>> entries{
        std::make_shared<statemachine::ActionDynamicState<S, GrabTask>>(" Grab ")};
    for (const auto& label : placeholders) entries.push_back(std::make_shared<Empty>(label));
    auto operations = std::make_shared<Menu>("Operations", std::move(entries), console::KeyCode::Enter);
    return std::make_shared<Menu>(
        "Device Menu",
        std::vector<std::shared_ptr<statemachine::SelectDynamicState<S>>>{
            std::make_shared<terminal::SimulationState<S, SimTask>>(simulationNames), operations},
        console::KeyCode::Right);
}

template <class S>
class PhotoCamManifest : public hubsystem::TerminalManifest<S> {
public:
    // The simulation names are the photo folder's images; "FAKE ERROR" is the failure entry after them.
    PhotoCamManifest(std::string name, std::vector<std::string> simulationNames)
        : hubsystem::TerminalManifest<S>(std::move(name)), simulationNames(std::move(simulationNames)) {
        this->simulationNames.push_back("FAKE ERROR");
    }

    std::shared_ptr<statemachine::DynamicState<S>> GetDynamicState() override {
        return CameraDeviceMenu<S, PhotoCamSimTask<S>, PhotoCamGrabTask<S>>(simulationNames,
                                                                           {" EMPTY ", " EMPTY ", " EMPTY "});
    }

    std::vector<std::string> simulationNames;
};

template <class S>
class ProfileCamsManifest : public hubsystem::TerminalManifest<S> {
public:
    ProfileCamsManifest(std::string name, std::vector<std::string> simulationNames)
        : hubsystem::TerminalManifest<S>(std::move(name)), simulationNames(std::move(simulationNames)) {}

    std::shared_ptr<statemachine::DynamicState<S>> GetDynamicState() override {
        return CameraDeviceMenu<S, ProfileCamsSimTask<S>, ProfileCamsGrabTask<S>>(
            simulationNames, {" Operation 2", " Operation 3", " Operation 4"});
    }

    std::vector<std::string> simulationNames;
};

template <class S>
class ControllerManifest : public hubsystem::TerminalManifest<S> {
public:
    explicit ControllerManifest(std::string name) : hubsystem::TerminalManifest<S>(std::move(name)) {}

    std::shared_ptr<statemachine::DynamicState<S>> GetDynamicState() override {
        return std::make_shared<statemachine::MenuDynamicState<S>>(
            "Device Menu",
            std::vector<std::shared_ptr<statemachine::SelectDynamicState<S>>>{
                std::make_shared<terminal::SimulationState<S, ControllerSimTask<S>>>(std::vector<std::string>{"dummy"})},
            console::KeyCode::Right);
    }
};

// The frontend has no menu.
template <class S>
class FrontendManifest : public hubsystem::TerminalManifest<S> {
public:
    explicit FrontendManifest(std::string name) : hubsystem::TerminalManifest<S>(std::move(name)) {}

    std::shared_ptr<statemachine::DynamicState<S>> GetDynamicState() override { return nullptr; }
};

}  // namespace veredodiz
