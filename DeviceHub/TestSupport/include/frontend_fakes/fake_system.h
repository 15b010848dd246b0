// A fake station with the facade the frontend commands need, and a hub pass that drives one frontend.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "frontend_fakes/fake_station.h"
#include "hubsystem/qor_system/frontend_handler.h"
#include "hubsystem/qor_system/processing/processing_function.h"
#include "modcontrol/event_message.h"
#include "modcontrol/logger_manager.h"
#include "modcontrol/module_exception.h"

namespace frontend_fakes {

// The station as the frontend commands see it: the facade over fake devices
// that share one call log and one script (fake_station.h), and the built-in
// settings the commands read, as values a test may change. Facade calls are
// recorded as "system.<Operation>". Test thread (or a test's hub thread) only.
class FrontendFakeSystem {
public:
    FrontendFakeSystem()
        : log(std::make_shared<testsupport::CallLog>()),
          script(std::make_shared<Script>(log)),
          controller(std::make_shared<FakeController>(script)),
          photo(std::make_shared<FakePhotoCam>(script)),
          profile(std::make_shared<FakeProfileCams>(script)) {}

    std::shared_ptr<veredodiz::FrontendHandler> GetFrontend() { return frontend; }
    void SetTerminationRequest() { terminationRequest = true; }
    bool GetTerminationRequest() const { return terminationRequest; }

    std::shared_ptr<veredodiz::QORControllerHandler> GetQORController() {
        script->Call("system.GetQORController", "system.GetQORController");
        return controller;
    }
    std::shared_ptr<veredodiz::PhotoCamHandler> GetPhotoCam() {
        script->Call("system.GetPhotoCam", "system.GetPhotoCam");
        return photo;
    }
    std::shared_ptr<veredodiz::ProfileCamsHandler> GetProfileCams() {
        script->Call("system.GetProfileCams", "system.GetProfileCams");
        return profile;
    }
    bool HighContrastSupport() {
        script->Call("system.HighContrastSupport", "system.HighContrastSupport");
        return highContrastSupport;
    }
    const veredodiz::FragmentFilterSettings& GetFragmetFilterSettings() { return fragmentFilter; }
    const std::pair<float, float>& GetProfileSmoothSettings() { return profileSmooth; }
    const std::pair<float, float>& GetPhotoSmoothSettings() { return photoSmooth; }

    std::shared_ptr<testsupport::CallLog> log;
    std::shared_ptr<Script> script;
    std::shared_ptr<FakeController> controller;
    std::shared_ptr<FakePhotoCam> photo;
    std::shared_ptr<FakeProfileCams> profile;
    std::shared_ptr<veredodiz::FrontendHandler> frontend;
    bool terminationRequest = false;
    bool highContrastSupport = false;
    // The built-in values: {sigma at full smoothing, fragment gap}, and the fragment filter.
    std::pair<float, float> photoSmooth{45.0f, 5.0f};
    std::pair<float, float> profileSmooth{15.0f, 5.0f};
    veredodiz::FragmentFilterSettings fragmentFilter{3.0f, 12.0f, 0.0f};
};

// Drives one frontend device the way the hub engine does: a status poll is a
// reconnect; a pass cycles the device, then processes every queued task,
// turning errors into events (module errors as made from the error, other
// standard errors under the device's or the task's name).
template <class S, class F>
class FrontendHubPass {
public:
    FrontendHubPass(std::shared_ptr<S> system, std::shared_ptr<F> frontend)
        : system(std::move(system)), frontend(std::move(frontend)) {}

    void StatusPoll() { Guard(frontend->name, [&] { frontend->Reconnect(); }); }

    // Returns the names of the tasks processed.
    std::vector<std::string> Pass() {
        Guard(frontend->name, [&] { frontend->Cycle(); });
        auto tasks = std::move(frontend->tasks);
        frontend->tasks.clear();
        std::vector<std::string> names;
        for (auto& task : tasks) {
            names.push_back(task->name);
            Guard(task->name, [&] {
                task->Process(system);
                modcontrol::LoggerManager::LogEvent(modcontrol::EventMsgType::Info, task->name,
                                                    task->GetTaskReport(), "");
            });
        }
        return names;
    }

    std::shared_ptr<S> system;
    std::shared_ptr<F> frontend;

    // Runs one step of the pass, turning its errors into events as the hub does.
    template <class Step>
    static void Guard(const std::string& source, Step step) {
        using modcontrol::LoggerManager;
        try {
            step();
        } catch (const modcontrol::ModuleException& error) {
            LoggerManager::LogEvent(std::make_shared<modcontrol::EventMessage>(error));
        } catch (const std::exception& error) {
            LoggerManager::LogEvent(modcontrol::EventMsgType::Error, source, error.what(), "");
        } catch (...) {
            LoggerManager::LogEvent(modcontrol::EventMsgType::Error, source, "Unknown Error", "");
        }
    }
};

}  // namespace frontend_fakes
