// The hub engine: the one thread that polls, reconnects and cycles the devices and runs the tasks.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "camera_host/camera_host_manager.h"
#include "hubsystem/device.h"
#include "modcontrol/event_message.h"
#include "modcontrol/logger_manager.h"
#include "modcontrol/module_exception.h"
#include "modcontrol/task.h"
#include "terminal/terminal.h"

namespace hubsystem {

// Where the engine reads the time and how it pauses. The default is the
// steady clock and a real sleep; tests pass a clock they advance themselves.
struct HubClock {
    using TimePoint = std::chrono::steady_clock::time_point;

    std::function<TimePoint()> now = [] { return std::chrono::steady_clock::now(); };
    std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds d) {
        std::this_thread::sleep_for(d);
    };
};

// Drives the system's devices and tasks on one thread. S offers GetDevices,
// StatusChanged, GetTasks and GetTerminationRequest. HubSystemThread is the
// thread body; Start and RunPass are its two pieces, so a test can step the
// engine one pass at a time. All of it runs on the hub thread.
template <class S>
class HubEngine {
public:
    using TerminalPtr = std::shared_ptr<terminal::Terminal<S>>;

    HubEngine(std::shared_ptr<S> system, TerminalPtr terminal, HubClock clock = {})
        : system_(std::move(system)), terminal_(std::move(terminal)), clock_(std::move(clock)) {}

    // Runs until a termination request has been served. Nothing leaves it.
    void HubSystemThread() {
        Start();
        while (!RunPass()) {
        }
    }

    // Starts the camera host and takes the device list, kept for the engine's life.
    void Start() {
        auto& cameras = camera_host::CameraHostManager::Instance();
        try {
            try {
                cameras.Init();
            } catch (const std::exception& e) {
                Log(modcontrol::EventMsgType::Error, kMainCycle,
                    std::string("CameraHostManager::Init failed: ") + e.what());
            } catch (...) {
                Log(modcontrol::EventMsgType::Error, kMainCycle, "CameraHostManager::Init failed (unknown)");
            }
            devices_ = system_->GetDevices();
        } catch (...) {
            // Without a device list the engine still serves tasks and the termination request.
            LogMainCycleError(std::current_exception());
        }
    }

    // One pass; true once the engine has shut down and the thread should return.
    bool RunPass() {
        try {
            return Pass();
        } catch (...) {
            LogMainCycleError(std::current_exception());
            // A broken pass takes the idle pause, so a fault on every pass cannot spin a core.
            Pause(idle_sleep_ms);
            return false;
        }
    }

    // Least time between two status polls.
    int status_interval_ms = 2000;
    // Time after the last task batch from which the engine counts as idle.
    int idle_threshold_ms = 2000;
    // Pause at the end of an idle pass.
    int idle_sleep_ms = 100;
    // Pause at the end of a pass while requests keep coming: keeps the
    // frontend's latency low without spinning a core (see PauseActive).
    int active_wait_ms = 1;

private:
    using TimePoint = HubClock::TimePoint;
    static constexpr const char* kMainCycle = "Main Cycle";

    bool Pass() {
        if (ElapsedMs(statusMutex_, last_status_check) > status_interval_ms &&
            ElapsedMs(activityMutex_, last_activity) > idle_threshold_ms) {
            PollStatus();
        }
        CycleDevices();

        auto batch = TakeBatch();
        for (const auto& task : batch) ProcessTask(task);
        if (!batch.empty()) {
            Touch(statusMutex_, last_status_check);
            Touch(activityMutex_, last_activity);
        }

        if (ElapsedMs(activityMutex_, last_activity) > idle_threshold_ms) {
            Pause(idle_sleep_ms);
        } else {
            PauseActive();
        }

        if (!system_->GetTerminationRequest()) return false;
        ShutDown();
        return true;
    }

    void PollStatus() {
        auto& cameras = camera_host::CameraHostManager::Instance();
        try {
            cameras.UpdateDeviceList();
        } catch (const std::exception& e) {
            Log(modcontrol::EventMsgType::Error, kMainCycle,
                std::string("CameraHostManager::UpdateDeviceList failed: ") + e.what());
        } catch (...) {
            Log(modcontrol::EventMsgType::Error, kMainCycle, "CameraHostManager::UpdateDeviceList failed (unknown)");
        }

        std::vector<std::string> connected;
        for (const auto& device : devices_) {
            const auto before = device->GetStatus()->type;
            const TimePoint start = clock_.now();
            try {
                device->Reconnect();
            } catch (const modcontrol::ModuleException& e) {
                modcontrol::LoggerManager::LogEvent(std::make_shared<modcontrol::EventMessage>(e));
            } catch (const std::exception& e) {
                Log(modcontrol::EventMsgType::DeviceFailure, device->name, e.what());
            } catch (...) {
                Log(modcontrol::EventMsgType::DeviceFailure, device->name, "connecting - Unknown Error");
            }
            const TimePoint end = clock_.now();
            const auto after = device->GetStatus()->type;

            const auto up = modcontrol::ModuleStatusType::Connected;
            if (before != up && after == up) {
                connected.push_back(device->name);
                Log(modcontrol::EventMsgType::Info, device->name,
                    "connected (" + std::to_string(WholeMs(end - start)) + " ms)");
            } else if (before == up && after != up) {
                Log(modcontrol::EventMsgType::Warning, device->name, "disconnected");
            }
        }
        Touch(statusMutex_, last_status_check);

        if (!connected.empty()) system_->StatusChanged(connected);
        for (const auto& device : devices_) modcontrol::LoggerManager::LogStatus(device->GetStatus());
    }

    void CycleDevices() {
        for (const auto& device : devices_) {
            try {
                device->Cycle();
            } catch (const modcontrol::ModuleException& e) {
                modcontrol::LoggerManager::LogEvent(std::make_shared<modcontrol::EventMessage>(e));
            } catch (const std::exception& e) {
                Log(modcontrol::EventMsgType::Error, device->name, e.what());
            } catch (...) {
                Log(modcontrol::EventMsgType::Error, device->name, "", "Unknown Error");
            }
        }
    }

    // The console's one pending task, or, only when there is none, every queued frontend task.
    using Batch = std::remove_cvref_t<decltype(std::declval<S&>().GetTasks())>;

    Batch TakeBatch() {
        Batch batch;
        if (terminal_) {
            std::shared_ptr<modcontrol::Task<S>> pending;
            {
                std::lock_guard<std::mutex> lock(terminal_->mutex);
                pending = std::move(terminal_->pending_task);
                terminal_->pending_task.reset();
            }
            if (pending) {
                batch.push_back(std::move(pending));
                return batch;
            }
        }
        return system_->GetTasks();
    }

    void ProcessTask(const std::shared_ptr<modcontrol::Task<S>>& task) {
        if (!task) return;
        std::string name;
        try {
            name = task->name;
            task->Process(system_);
            const std::string report = task->GetTaskReport();
            Log(modcontrol::EventMsgType::Info, name, report);
        } catch (const modcontrol::ModuleException& e) {
            modcontrol::LoggerManager::LogEvent(std::make_shared<modcontrol::EventMessage>(e));
        } catch (const std::exception& e) {
            Log(modcontrol::EventMsgType::Error, name, e.what());
        } catch (...) {
            Log(modcontrol::EventMsgType::Error, name, "Unknown Error");
        }
    }

    // De-initialises every device of the first list, then the camera host, then stops the console.
    void ShutDown() {
        for (const auto& device : devices_) {
            try {
                device->DeInit();
            } catch (const modcontrol::ModuleException& e) {
                // Its what() carries no text; the event made from it does.
                modcontrol::LoggerManager::LogEvent(std::make_shared<modcontrol::EventMessage>(e));
            } catch (const std::exception& e) {
                Log(modcontrol::EventMsgType::Error, device->name, e.what());
            } catch (...) {
                Log(modcontrol::EventMsgType::Error, device->name, "DeInit Unknown Error");
            }
        }
        try {
            camera_host::CameraHostManager::Instance().DeInit();
        } catch (const std::exception& e) {
            Log(modcontrol::EventMsgType::Error, kMainCycle, std::string("CameraHostManager::DeInit failed: ") + e.what());
        } catch (...) {
            Log(modcontrol::EventMsgType::Error, kMainCycle, "CameraHostManager::DeInit failed (unknown)");
        }
        if (terminal_) terminal_->Stop();
    }

    // Logs an error that broke a pass; an error of that logging is dropped,
    // because nothing may leave the thread.
    static void LogMainCycleError(std::exception_ptr error) noexcept {
        try {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                Log(modcontrol::EventMsgType::Error, kMainCycle, e.what());
            } catch (...) {
                Log(modcontrol::EventMsgType::Error, kMainCycle, "Unknown Error");
            }
        } catch (...) {
        }
    }

    static void Log(modcontrol::EventMsgType type, const std::string& source, const std::string& message,
                    const std::string& details = {}) {
        modcontrol::LoggerManager::LogEvent(type, source, message, details);
    }

    void Pause(int ms) {
        if (ms > 0) clock_.sleep(std::chrono::milliseconds(ms));
    }

    // The pause between passes while requests keep coming. A system that can wait
    // for the next request ends the pause when one arrives: a plain sleep would
    // add up to the whole pause to every request's answer.
    void PauseActive() {
        if (active_wait_ms <= 0) return;
        if constexpr (requires(S& s) { s.WaitForRequest(std::chrono::milliseconds{}); }) {
            system_->WaitForRequest(std::chrono::milliseconds(active_wait_ms));
        } else {
            Pause(active_wait_ms);
        }
    }

    static long long WholeMs(std::chrono::steady_clock::duration d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    }

    long long ElapsedMs(std::mutex& mutex, const TimePoint& since) {
        const TimePoint now = clock_.now();
        std::lock_guard<std::mutex> lock(mutex);
        return WholeMs(now - since);
    }

    void Touch(std::mutex& mutex, TimePoint& point) {
        const TimePoint now = clock_.now();
        std::lock_guard<std::mutex> lock(mutex);
        point = now;
    }

    std::shared_ptr<S> system_;
    TerminalPtr terminal_;
    HubClock clock_;
    std::remove_cvref_t<decltype(std::declval<S&>().GetDevices())> devices_;

    std::mutex statusMutex_;
    // End of the last status poll (or of the last task batch). Starts at the
    // clock's zero, so the first pass polls.
    TimePoint last_status_check{};
    std::mutex activityMutex_;
    // End of the last non-empty task batch.
    TimePoint last_activity{};
};

}  // namespace hubsystem
