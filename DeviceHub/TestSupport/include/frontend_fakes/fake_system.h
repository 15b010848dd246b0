// A system with just the facade the frontend needs, and a hub pass that drives one frontend.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hubsystem/qor_system/frontend_handler.h"
#include "modcontrol/event_message.h"
#include "modcontrol/logger_manager.h"
#include "modcontrol/module_exception.h"

namespace frontend_fakes {

// The facade operations the frontend framework calls. Test thread only.
class FrontendFakeSystem {
public:
    std::shared_ptr<veredodiz::FrontendHandler> GetFrontend() { return frontend; }
    void SetTerminationRequest() { terminationRequest = true; }
    bool GetTerminationRequest() const { return terminationRequest; }

    std::shared_ptr<veredodiz::FrontendHandler> frontend;
    bool terminationRequest = false;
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

private:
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
