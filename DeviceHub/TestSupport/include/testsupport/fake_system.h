// A system with the facade the hub engine calls, fake tasks, a screenless terminal and a fake clock.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hubsystem/device.h"
#include "hubsystem/hub_engine.h"
#include "modcontrol/task.h"
#include "terminal/terminal.h"
#include "testsupport/call_log.h"

namespace testsupport {

// Records "system.<Operation>" for each facade call, then runs the entry of
// `failures` for that operation, if any (it may throw). `frontend` is the
// queue GetTasks empties.
class FakeSystem {
public:
    using TaskPtr = std::shared_ptr<modcontrol::Task<FakeSystem>>;

    explicit FakeSystem(std::shared_ptr<CallLog> log) : log(std::move(log)) {}

    std::vector<std::shared_ptr<devicehub::Device>> GetDevices();
    void StatusChanged(std::vector<std::string> names);
    std::vector<TaskPtr> GetTasks();
    bool GetTerminationRequest();

    std::shared_ptr<CallLog> log;
    std::vector<std::shared_ptr<devicehub::Device>> devices;
    modcontrol::TaskList<FakeSystem> frontend;
    std::vector<std::vector<std::string>> statusChanges;
    bool terminationRequest = false;
    std::map<std::string, std::function<void()>> failures;

private:
    void Call(const std::string& op);
};

// Records "task <name>" when processed, then runs `action`, which may throw
// or set the termination request.
class FakeTask : public modcontrol::Task<FakeSystem> {
public:
    FakeTask(std::string name, std::string report = {}, std::function<void(FakeSystem&)> action = {})
        : Task(std::move(name)), report(std::move(report)), action(std::move(action)) {}

    void Process(std::shared_ptr<FakeSystem> system) override {
        Record(system->log, "task " + name);
        if (action) action(*system);
    }
    std::string GetTaskReport() override { return report; }

    std::string report;
    std::function<void(FakeSystem&)> action;
};

// The console's hand-off slot without a screen; records "terminal.Stop".
class FakeTerminal : public terminal::Terminal<FakeSystem> {
public:
    explicit FakeTerminal(std::shared_ptr<CallLog> log) : log(std::move(log)) {}
    ~FakeTerminal() override { Terminal::Stop(); }

    void Stop() override {
        Record(log, "terminal.Stop");
        Terminal::Stop();
    }

    std::shared_ptr<CallLog> log;
};

// A steady-clock stand-in that starts long after the clock's zero, so the
// engine's first pass polls as it does on a real machine. A sleep is recorded
// as "sleep <ms>" and advances the time unless `advanceOnSleep` is cleared.
class FakeClock {
public:
    explicit FakeClock(std::shared_ptr<CallLog> log = nullptr) : log(std::move(log)) {}

    hubsystem::HubClock Source() {
        hubsystem::HubClock clock;
        clock.now = [this] { return now; };
        clock.sleep = [this](std::chrono::milliseconds d) {
            Record(log, "sleep " + std::to_string(d.count()));
            sleeps.push_back(d.count());
            if (advanceOnSleep) now += d;
        };
        return clock;
    }
    void Advance(std::chrono::steady_clock::duration d) { now += d; }

    std::shared_ptr<CallLog> log;
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point(std::chrono::hours(24));
    std::vector<long long> sleeps;
    bool advanceOnSleep = true;
};

}  // namespace testsupport
