// The hub engine's passes: status polls, cycles, task intake, timing, errors and shutdown.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "hubsystem/hub_engine.h"
#include "modcontrol/module_exception.h"
#include "testsupport/event_recorder.h"
#include "testsupport/fake_camera_host.h"
#include "testsupport/fake_devices.h"
#include "testsupport/fake_system.h"

using modcontrol::EventMsgType;
using modcontrol::ModuleException;
using modcontrol::ModuleExceptionType;
using modcontrol::ModuleStatusType;
using testsupport::EventFields;
using testsupport::FakeDevice;
using testsupport::FakeSystem;
using testsupport::FakeTask;
using Strings = std::vector<std::string>;
using namespace std::chrono_literals;

namespace testsupport {
// Lets gtest print recorded events readably.
void PrintTo(const EventFields& e, std::ostream* os) { *os << ToString(e); }
}  // namespace testsupport

namespace {

ModuleStatusType T(int v) { return static_cast<ModuleStatusType>(v); }

// One engine over a fake system, fake devices, a fake camera host, a fake
// terminal and a fake clock, all writing into one call log.
struct Rig {
    // Without a terminal the engine gets a null terminal pointer, which is how the no-terminal
    // paths are tested.
    explicit Rig(bool withTerminal = true) {
        if (withTerminal) terminal = std::make_shared<testsupport::FakeTerminal>(log);
    }

    // Devices go into the system's list, but only those added before Start are driven, since the
    // engine reads that list once at start. New devices default to Connected.
    std::shared_ptr<FakeDevice> AddDevice(const std::string& name, ModuleStatusType type = ModuleStatusType::Connected) {
        auto device = std::make_shared<FakeDevice>(name, log, type);
        system->devices.push_back(device);
        return device;
    }
    // Goes to the frontend queue, which the engine drains through system.GetTasks.
    void Queue(std::shared_ptr<modcontrol::Task<FakeSystem>> task) { system->frontend.AddTask(std::move(task)); }

    // Builds the engine and runs its start; the log and events start empty afterwards.
    void Start() {
        // Clearing after Start means later expectations cover only what passes do. Tests that need
        // to see Start's own calls or events build the engine themselves.
        engine = std::make_unique<hubsystem::HubEngine<FakeSystem>>(system, terminal, clock.Source());
        engine->Start();
        log->Clear();
        events.Clear();
    }
    // Returns true only for the pass that served a termination request and shut down; every other
    // pass in these tests returns false.
    bool Pass() { return engine->RunPass(); }
    // Runs a pass and tells whether it made a status poll.
    bool Polled() {
        // A poll always begins with the camera host's device-list update, so a rise in that call's
        // count marks a polling pass.
        const auto before = log->With("host.UpdateDeviceList").size();
        Pass();
        return log->With("host.UpdateDeviceList").size() > before;
    }
    std::vector<EventFields> Events() const { return events.Events(); }

    // Declared first because members are initialised in declaration order, and the camera
    // installer, clock and system below all take this log.
    std::shared_ptr<testsupport::CallLog> log = std::make_shared<testsupport::CallLog>();
    // Its prepare hook lets a test set up the fake camera host, for example to inject failures,
    // before the engine initialises it.
    testsupport::FakeHostInstaller cameras{log};
    testsupport::EventRecorder events;
    // Records every sleep's length in milliseconds. Unless advanceOnSleep is turned off, each
    // sleep also moves fake time forward, so timing tests switch it off and set the time
    // themselves.
    testsupport::FakeClock clock{log};
    std::shared_ptr<FakeSystem> system = std::make_shared<FakeSystem>(log);
    std::shared_ptr<testsupport::FakeTerminal> terminal;
    // Left empty until Start, or built directly by tests that must keep Start's log or events.
    std::unique_ptr<hubsystem::HubEngine<FakeSystem>> engine;
};

// The three kinds of error the engine tells apart.
struct Raise {
    // A label for failure messages, so a failing case shows which kind of error it used.
    const char* kind;
    std::function<void()> raise;
};
// The module error carries its own type, origin, message and details. kModuleEvent below is the
// event expected from it, field for field, wherever one is caught.
const Raise kModuleError{"module error", [] {
                             throw ModuleException(ModuleExceptionType::DeviceFailure, "origin", "mod msg", "mod det");
                         }};
const Raise kStdError{"std error", [] { throw std::runtime_error("std text"); }};
// Throws a value not derived from std::exception, which drives the engine's unknown-error
// branches.
const Raise kOther{"other", [] { throw 42; }};
const EventFields kModuleEvent{EventMsgType::DeviceFailure, "origin", "mod msg", "mod det"};

}  // namespace

// The engine is built by hand, not through Rig::Start, so the calls Start makes stay in the log.
TEST(HubEngine, StartInitialisesTheCameraHostThenTakesTheDeviceList) {
    Rig rig;
    rig.engine = std::make_unique<hubsystem::HubEngine<FakeSystem>>(rig.system, rig.terminal, rig.clock.Source());
    rig.engine->Start();
    EXPECT_EQ(rig.log->calls, (Strings{"host.Init", "system.GetDevices"}));
}

// The first pass polls: each device is read, reconnected and read again, and newly connected names
// go to StatusChanged. Then statuses are read once more for publishing, every device is cycled,
// the batch is fetched and run, and the engine pauses and asks about termination.
TEST(HubEngine, PassRunsItsStepsInOrder) {
    Rig rig;
    rig.AddDevice("Control");
    auto frontend = rig.AddDevice("Frontend", ModuleStatusType::Disconnected);
    // Only Frontend moves from Disconnected to Connected, so it is the only name StatusChanged
    // receives. Control was already Connected and ProfiCams stays Disconnected.
    frontend->onReconnect = [&] { frontend->type = ModuleStatusType::Connected; };
    rig.AddDevice("ProfiCams", ModuleStatusType::Disconnected);
    rig.Queue(std::make_shared<FakeTask>("a"));
    rig.Queue(std::make_shared<FakeTask>("b"));
    rig.Start();

    EXPECT_FALSE(rig.Pass());
    EXPECT_EQ(rig.log->calls, (Strings{
                                  "host.UpdateDeviceList",
                                  "Control.GetStatus", "Control.Reconnect", "Control.GetStatus",
                                  "Frontend.GetStatus", "Frontend.Reconnect", "Frontend.GetStatus",
                                  "ProfiCams.GetStatus", "ProfiCams.Reconnect", "ProfiCams.GetStatus",
                                  "system.StatusChanged",
                                  "Control.GetStatus", "Frontend.GetStatus", "ProfiCams.GetStatus",
                                  "Control.Cycle", "Frontend.Cycle", "ProfiCams.Cycle",
                                  "system.GetTasks",
                                  "task a", "task b",
                                  "sleep 1",
                                  "system.GetTerminationRequest",
                              }));
    EXPECT_EQ(rig.system->statusChanges, (std::vector<Strings>{{"Frontend"}}));

    // Published statuses: one fresh record per device, in order, named after it.
    Strings published;
    // Statuses() holds the status records the engine published, here one per device in device
    // order.
    for (const auto& s : rig.events.Statuses()) published.push_back(s->name + "=" + std::to_string(int(s->type)));
    EXPECT_EQ(published, (Strings{"Control=0", "Frontend=0", "ProfiCams=1"}));

    // Within 2000 ms of the batch: no poll, a 1 ms wait.
    rig.log->Clear();
    // The fake clock advanced only 1 ms during the first pass's sleep, so the second pass falls
    // within the batch window. It skips the poll, and the idle device list still gets the short 1
    // ms pause.
    EXPECT_FALSE(rig.Pass());
    EXPECT_EQ(rig.log->calls, (Strings{"Control.Cycle", "Frontend.Cycle", "ProfiCams.Cycle", "system.GetTasks",
                                       "sleep 1", "system.GetTerminationRequest"}));
}

TEST(HubEngine, StatusPollLogsOnlyMovesToAndFromExactlyConnected) {
    struct Case {
        int before, after;
        std::vector<EventFields> events;
        bool reported;  // reaches StatusChanged
    };
    const EventFields connected{EventMsgType::Info, "PhotoCam", "connected (37 ms)", ""};
    const EventFields disconnected{EventMsgType::Warning, "PhotoCam", "disconnected", ""};
    // Only moves onto or off status 0 produce an event. For example, 1 -> 4 and 4 -> 2 never touch
    // 0 and log nothing, while only the moves onto 0 reach StatusChanged.
    const Case cases[] = {
        {1, 0, {connected}, true},   {4, 0, {connected}, true},   {3, 0, {connected}, true},
        {2, 0, {connected}, true},   {0, 1, {disconnected}, false}, {0, 4, {disconnected}, false},
        {0, 0, {}, false},           {1, 1, {}, false},           {1, 4, {}, false},
        {4, 2, {}, false},
    };
    for (const auto& c : cases) {
        Rig rig;
        auto device = rig.AddDevice("PhotoCam", T(c.before));
        device->onReconnect = [&] {
            // Advancing 37900 us shows as "37 ms" in the connected message, so the reconnect time
            // is truncated to whole milliseconds.
            rig.clock.Advance(37900us);  // whole milliseconds, truncated
            device->type = T(c.after);
        };
        rig.Start();
        rig.Pass();
        EXPECT_EQ(rig.Events(), c.events) << c.before << " -> " << c.after;
        EXPECT_EQ(rig.system->statusChanges.size(), c.reported ? 1u : 0u) << c.before << " -> " << c.after;
        EXPECT_EQ(rig.events.Statuses().size(), 1u);
    }
}

// Frontend starts at 0 and stays there, so it is left out. The other three go from 1 to 0 and
// arrive together in one call, in the order the devices were added.
TEST(HubEngine, StatusChangedGetsEveryNewlyConnectedNameInDeviceOrder) {
    Rig rig;
    for (const char* name : {"Control", "Frontend", "ProfiCams", "PhotoCam"}) {
        auto device = rig.AddDevice(name, std::string(name) == "Frontend" ? T(0) : T(1));
        device->onReconnect = [device] { device->type = T(0); };
    }
    rig.Start();
    rig.Pass();
    EXPECT_EQ(rig.system->statusChanges, (std::vector<Strings>{{"Control", "ProfiCams", "PhotoCam"}}));
}

// Each case makes one step throw once. The expected event depends on the step and the error kind:
// reconnect errors become DeviceFailure, and cycle and task errors become Error. In every case the
// rest of the pass still runs.
TEST(HubEngine, ErrorsOfReconnectCycleAndTaskBecomeEventsAndTheNextOneRuns) {
    struct Case {
        const char* step;
        Raise error;
        EventFields event;
    };
    const Case cases[] = {
        {"reconnect", kModuleError, kModuleEvent},
        {"reconnect", kStdError, {EventMsgType::DeviceFailure, "Control", "std text", ""}},
        {"reconnect", kOther, {EventMsgType::DeviceFailure, "Control", "connecting - Unknown Error", ""}},
        {"cycle", kModuleError, kModuleEvent},
        {"cycle", kStdError, {EventMsgType::Error, "Control", "std text", ""}},
        {"cycle", kOther, {EventMsgType::Error, "Control", "", "Unknown Error"}},
        {"task", kModuleError, kModuleEvent},
        {"task", kStdError, {EventMsgType::Error, "first", "std text", ""}},
        {"task", kOther, {EventMsgType::Error, "first", "Unknown Error", ""}},
    };
    for (const auto& c : cases) {
        const std::string step = c.step;
        Rig rig;
        auto control = rig.AddDevice("Control");
        rig.AddDevice("Frontend");
        if (step == "reconnect") control->onReconnect = c.error.raise;
        if (step == "cycle") control->onCycle = c.error.raise;
        // The task's second argument is the message it reports on success. "first" reports "never"
        // only when its body does not throw.
        rig.Queue(std::make_shared<FakeTask>("first", "never", [&](FakeSystem&) {
            if (step == "task") c.error.raise();
        }));
        rig.Queue(std::make_shared<FakeTask>("second", "ok"));
        rig.Start();
        rig.Pass();

        std::vector<EventFields> expected{c.event};
        // A task that throws publishes its error event instead of its completion report.
        if (step != "task") expected.push_back({EventMsgType::Info, "first", "never", ""});
        expected.push_back({EventMsgType::Info, "second", "ok", ""});
        EXPECT_EQ(rig.Events(), expected) << c.step << ", " << c.error.kind;
        // The pass went on: every device was reconnected and cycled, both tasks ran.
        EXPECT_EQ(rig.log->With("Frontend.").size(), 5u) << c.step << ", " << c.error.kind;
        EXPECT_EQ(rig.log->With("task ").size(), 2u);
        EXPECT_EQ(rig.log->With("system.GetTerminationRequest").size(), 1u);
    }
}

// A completed task publishes an Info event with its name and message, even when the message is
// empty. The EmptyTask's event has empty fields throughout.
TEST(HubEngine, EveryCompletedTaskReportsAlsoWhenEmpty) {
    Rig rig;
    rig.Queue(std::make_shared<FakeTask>("set_lamp", "lamp on"));
    rig.Queue(std::make_shared<modcontrol::EmptyTask<FakeSystem>>());
    rig.Queue(std::make_shared<FakeTask>("quiet"));
    rig.Start();
    rig.Pass();
    EXPECT_EQ(rig.Events(), (std::vector<EventFields>{{EventMsgType::Info, "set_lamp", "lamp on", ""},
                                                      {EventMsgType::Info, "", "", ""},
                                                      {EventMsgType::Info, "quiet", "", ""}}));
}

// A pending console task replaces the whole batch for that pass, so the frontend queue is not even
// fetched. The frontend tasks then run together on the following pass, with one GetTasks call.
TEST(HubEngine, PendingConsoleTaskRunsAloneAndFrontendTasksWaitForTheNextPass) {
    Rig rig;
    rig.Queue(std::make_shared<FakeTask>("front1"));
    rig.Queue(std::make_shared<FakeTask>("front2"));
    rig.Start();
    // Each call to the sink overwrites the terminal's single pending slot, so "console-old" never
    // runs.
    auto sink = rig.terminal->MakeTaskSink();
    sink(std::make_shared<FakeTask>("console-old"));
    sink(std::make_shared<FakeTask>("console"));  // the latest wins

    rig.Pass();
    EXPECT_EQ(rig.log->With("task "), (Strings{"task console"}));
    EXPECT_TRUE(rig.log->With("system.GetTasks").empty());
    EXPECT_EQ(rig.terminal->pending_task, nullptr);

    rig.log->Clear();
    rig.Pass();
    EXPECT_EQ(rig.log->With("task "), (Strings{"task front1", "task front2"}));
    EXPECT_EQ(rig.log->With("system.GetTasks").size(), 1u);
}

// With a null terminal there is no console slot to check, and the frontend queue alone makes the
// batch.
TEST(HubEngine, WithoutTerminalTheBatchIsTheFrontendQueue) {
    Rig rig(false);
    rig.Queue(std::make_shared<FakeTask>("front"));
    rig.Start();
    rig.Pass();
    EXPECT_EQ(rig.log->With("task "), (Strings{"task front"}));
}

// A new poll needs strictly more than 2000 ms since the last one. From a poll at 2001 ms, 4001 ms
// is exactly 2000 ms later and skipped, while 4002 ms polls.
TEST(HubEngine, StatusPollNeedsMoreThan2000MsSinceTheLastPoll) {
    Rig rig;
    rig.AddDevice("Control");
    rig.clock.advanceOnSleep = false;
    rig.Start();
    // The first poll happens at this time, since the clock does not move on its own.
    const auto start = rig.clock.now;
    EXPECT_TRUE(rig.Polled());  // the first pass polls
    struct Step {
        std::chrono::milliseconds at;  // since the first poll
        bool polls;
    };
    for (const Step& s : {Step{1999ms, false}, Step{2000ms, false}, Step{2001ms, true}, Step{4001ms, false},
                          Step{4002ms, true}}) {
        rig.clock.now = start + s.at;
        EXPECT_EQ(rig.Polled(), s.polls) << s.at.count() << " ms";
    }
    // Six passes, the first plus five steps, with no tasks, so each takes the 100 ms idle pause.
    EXPECT_EQ(rig.clock.sleeps, std::vector<long long>(6, 100));  // idle throughout
}

// A batch opens a 2000 ms window in which polls are skipped and the pause is 1 ms. At 2001 ms both
// the batch window and the poll interval have passed, so the pass polls and idles for 100 ms.
TEST(HubEngine, TaskBatchHoldsOffPollsAndIdlePauseFor2000Ms) {
    struct Case {
        std::chrono::milliseconds after;  // since the batch
        bool polls;
        long long pause;
    };
    const Case cases[] = {{0ms, false, 1}, {1500ms, false, 1}, {2000ms, false, 1}, {2001ms, true, 100}};
    for (const auto& c : cases) {
        Rig rig;
        rig.AddDevice("Frontend");
        rig.clock.advanceOnSleep = false;
        rig.Queue(std::make_shared<FakeTask>("t"));
        rig.Start();
        rig.Pass();  // polls, then runs the batch
        // Drops the first pass's pause so only the next pass's sleep is compared.
        rig.clock.sleeps.clear();
        rig.clock.Advance(c.after);
        EXPECT_EQ(rig.Polled(), c.polls) << c.after.count() << " ms";
        EXPECT_EQ(rig.clock.sleeps, (std::vector<long long>{c.pause})) << c.after.count() << " ms";
    }
}

// Every batch restarts the 2000 ms hold. Batches every 1500 ms keep polls off for 15000 ms,
// although the poll interval ran out long before. A 2001 ms silence lets the poll through.
TEST(HubEngine, RequestsEvery1500MsKeepPollsAwayUntilTwoSecondsOfSilence) {
    Rig rig;
    rig.AddDevice("Frontend");
    rig.clock.advanceOnSleep = false;
    rig.Start();
    rig.Pass();
    int polls = 0;
    for (int i = 0; i < 10; ++i) {
        rig.clock.Advance(1500ms);
        rig.Queue(std::make_shared<FakeTask>("get_status"));
        // A bool adds as 0 or 1, so this counts polling passes.
        polls += rig.Polled();
    }
    EXPECT_EQ(polls, 0);
    rig.clock.Advance(2001ms);
    EXPECT_TRUE(rig.Polled());
}

// The broken pass starts right after a batch, which would normally mean a 1 ms pause. A pass that
// throws instead logs under "Main Cycle", pauses 100 ms and ends without asking about termination.
TEST(HubEngine, BrokenPassIsLoggedUnderMainCycleAndPausesBeforeStartingOver) {
    struct Case {
        Raise error;
        std::string message;
    };
    const Case cases[] = {
        {kStdError, "std text"},
        {kModuleError, "std::exception"},  // a module error's what() carries no text
        {kOther, "Unknown Error"},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.AddDevice("Frontend");
        rig.Queue(std::make_shared<FakeTask>("busy"));
        rig.Start();
        rig.Pass();  // a batch: the next passes are within 2000 ms of it
        // Keyed by method name, this makes the next GetTasks call throw the case's error.
        rig.system->failures["GetTasks"] = c.error.raise;
        rig.log->Clear();
        rig.events.Clear();

        EXPECT_FALSE(rig.Pass());
        EXPECT_EQ(rig.Events(), (std::vector<EventFields>{{EventMsgType::Error, "Main Cycle", c.message, ""}}))
            << c.error.kind;
        EXPECT_EQ(rig.log->calls, (Strings{"Frontend.Cycle", "system.GetTasks", "sleep 100"})) << c.error.kind;
    }
}

// A poll that throws partway does not count as done. The next pass, only one 100 ms pause later,
// polls again instead of waiting 2000 ms.
TEST(HubEngine, PollBrokenBeforeItEndsIsTriedAgainNextPass) {
    Rig rig;
    auto device = rig.AddDevice("Control");
    int reads = 0;
    // Runs on every status read, but only the first read throws.
    device->onGetStatus = [&] {
        if (++reads == 1) throw std::runtime_error("status lost");
    };
    rig.Start();
    EXPECT_TRUE(rig.Polled());
    EXPECT_TRUE(rig.log->With("Control.Cycle").empty());  // the pass ended at the error
    EXPECT_TRUE(rig.Polled());                             // 100 ms later: the poll did not count
    EXPECT_EQ(rig.log->With("Control.Cycle").size(), 1u);
    EXPECT_EQ(rig.Events(), (std::vector<EventFields>{{EventMsgType::Error, "Main Cycle", "status lost", ""}}));
}

// The terminate task sets the request mid-batch, yet "after" still runs, and the pass finishes its
// pause and its check. Shutdown then de-initialises the devices in list order, then the camera
// host, then the terminal when there is one.
TEST(HubEngine, TerminationShutsDownAtTheEndOfThatPassInOrder) {
    for (bool withTerminal : {true, false}) {
        Rig rig(withTerminal);
        rig.AddDevice("Control");
        rig.AddDevice("Frontend");
        rig.Queue(std::make_shared<FakeTask>("terminate", "", [](FakeSystem& s) { s.terminationRequest = true; }));
        rig.Queue(std::make_shared<FakeTask>("after"));
        rig.Start();
        rig.clock.now = {};  // at the clock's zero no poll is due: keeps the poll out of the picture

        EXPECT_TRUE(rig.Pass());
        Strings expected{"Control.Cycle", "Frontend.Cycle", "system.GetTasks", "task terminate", "task after",
                         "sleep 1", "system.GetTerminationRequest", "Control.DeInit", "Frontend.DeInit",
                         "host.DeInit"};
        if (withTerminal) expected.push_back("terminal.Stop");
        EXPECT_EQ(rig.log->calls, expected);
    }
}

// A failing device DeInit becomes an event, and shutdown goes on to the next device, the camera
// host and the terminal.
TEST(HubEngine, DeInitErrorsAreLoggedAndTheNextDeviceFollows) {
    struct Case {
        Raise error;
        EventFields event;
    };
    const Case cases[] = {
        {kModuleError, kModuleEvent},
        {kStdError, {EventMsgType::Error, "Control", "std text", ""}},
        {kOther, {EventMsgType::Error, "Control", "DeInit Unknown Error", ""}},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.AddDevice("Control")->onDeInit = c.error.raise;
        rig.AddDevice("Frontend");
        // Set before Start, so the first pass ends in shutdown.
        rig.system->terminationRequest = true;
        rig.Start();
        EXPECT_TRUE(rig.Pass());
        EXPECT_EQ(rig.Events(), (std::vector<EventFields>{c.event})) << c.error.kind;
        EXPECT_EQ(rig.log->With("Frontend.DeInit").size(), 1u);
        EXPECT_EQ(rig.log->With("host.DeInit").size(), 1u);
        EXPECT_EQ(rig.log->With("terminal.Stop").size(), 1u);
    }
}

// Each case makes one camera host operation throw. The error is logged under "Main Cycle" with the
// operation's name, either the what() text or "(unknown)". Start, the poll and shutdown each carry
// on past it.
TEST(HubEngine, CameraHostFailuresAreLoggedAndTheEngineGoesOn) {
    struct Case {
        const char* op;
        bool unknown;
        std::string message;
    };
    const Case cases[] = {
        {"Init", false, "CameraHostManager::Init failed: no sdk"},
        {"Init", true, "CameraHostManager::Init failed (unknown)"},
        {"UpdateDeviceList", false, "CameraHostManager::UpdateDeviceList failed: no sdk"},
        {"UpdateDeviceList", true, "CameraHostManager::UpdateDeviceList failed (unknown)"},
        {"DeInit", false, "CameraHostManager::DeInit failed: no sdk"},
        {"DeInit", true, "CameraHostManager::DeInit failed (unknown)"},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.AddDevice("PhotoCam");
        // The failure is installed before Init, so the Init case fails during the engine's Start.
        rig.cameras.prepare = [&](testsupport::FakeCameraHost& host) {
            host.failures[c.op] = [&] {
                if (c.unknown) throw 1;
                throw std::runtime_error("no sdk");
            };
        };
        rig.system->terminationRequest = true;
        // Built by hand so the event from a failing Init, raised during Start, is not cleared.
        rig.engine = std::make_unique<hubsystem::HubEngine<FakeSystem>>(rig.system, rig.terminal, rig.clock.Source());
        rig.engine->Start();
        EXPECT_TRUE(rig.engine->RunPass());
        EXPECT_EQ(rig.Events(), (std::vector<EventFields>{{EventMsgType::Error, "Main Cycle", c.message, ""}}))
            << c.op;
        // The start, the poll and the shutdown each went on past the failure.
        EXPECT_EQ(rig.log->With("system.GetDevices").size(), 1u);
        EXPECT_EQ(rig.log->With("PhotoCam.Reconnect").size(), 1u);
        EXPECT_EQ(rig.log->With("PhotoCam.DeInit").size(), 1u);
        EXPECT_EQ(rig.log->With("terminal.Stop").size(), 1u);
    }
}

// A camera still registered when the host de-initialises makes its DeInit throw. Shutdown logs
// that as an event rather than stopping.
TEST(HubEngine, CameraHostRefusingToStopIsLogged) {
    Rig rig;
    rig.cameras.prepare = [](testsupport::FakeCameraHost& host) { host.Attach("40001"); };
    rig.system->terminationRequest = true;
    rig.Start();
    // Registered on the shared manager after Start, and no device releases it, so it is still
    // there at the host's DeInit.
    camera_host::CameraHostManager::Instance().RegisterCamera("40001", 0);  // a driver that never lets go
    EXPECT_TRUE(rig.Pass());
    EXPECT_EQ(rig.Events(),
              (std::vector<EventFields>{{EventMsgType::Error, "Main Cycle",
                                         "CameraHostManager::DeInit failed: CameraHostManager::DeInit: 1 camera(s) "
                                         "still registered - device DeInit must release them first.",
                                         ""}}));
}

// The device list is taken once, at Start. A device added afterwards is never polled, cycled or
// de-initialised.
TEST(HubEngine, DriveOnlyTheFirstDeviceList) {
    Rig rig;
    rig.AddDevice("Control");
    rig.Start();
    rig.AddDevice("SimControl");  // swapped in later by the system: never driven
    rig.system->terminationRequest = true;
    rig.Pass();
    EXPECT_TRUE(rig.log->With("SimControl").empty());
    EXPECT_EQ(rig.log->With("Control.DeInit").size(), 1u);
}

// HubSystemThread runs its own Start, then passes until a termination pass. The third cycle queues
// the terminate task, which that same pass fetches after cycling, so exactly three cycles happen.
TEST(HubEngine, ThreadBodyRunsPassesUntilTerminationIsServed) {
    Rig rig;
    rig.AddDevice("Frontend");
    int cycles = 0;
    // The system holds base-class device pointers, so the hook needs a cast back to the fake.
    std::static_pointer_cast<FakeDevice>(rig.system->devices[0])->onCycle = [&] {
        if (++cycles == 3) rig.Queue(std::make_shared<FakeTask>("terminate", "", [](FakeSystem& s) {
            s.terminationRequest = true;
        }));
    };
    rig.engine = std::make_unique<hubsystem::HubEngine<FakeSystem>>(rig.system, rig.terminal, rig.clock.Source());
    rig.engine->HubSystemThread();
    EXPECT_EQ(cycles, 3);
    EXPECT_EQ(rig.log->With("Frontend.DeInit").size(), 1u);
    EXPECT_EQ(rig.log->calls.back(), "terminal.Stop");
}

// With the real steady clock the first pass still polls. The no-op sleep keeps the test from
// pausing for real.
TEST(HubEngine, FirstPassPollsWithTheRealSteadyClock) {
    Rig rig;
    rig.AddDevice("Control");
    hubsystem::HubClock clock;                           // real steady clock...
    clock.sleep = [](std::chrono::milliseconds) {};      // ...but no real pause
    rig.engine = std::make_unique<hubsystem::HubEngine<FakeSystem>>(rig.system, rig.terminal, clock);
    rig.engine->Start();
    EXPECT_TRUE(rig.Polled());
}

namespace {

// A system that can wait for the next request: the engine's pause while requests keep coming goes to it.
struct WaitingSystem {
    struct Work : modcontrol::Task<WaitingSystem> {
        void Process(std::shared_ptr<WaitingSystem>) override {}
    };
    std::vector<std::shared_ptr<devicehub::Device>> GetDevices() { return {}; }
    void StatusChanged(std::vector<std::string>) {}
    // Swapping the queue out empties it, so each queued task is handed over exactly once.
    std::vector<std::shared_ptr<modcontrol::Task<WaitingSystem>>> GetTasks() { return std::exchange(queued, {}); }
    bool GetTerminationRequest() { return false; }
    // Records each wait's length in milliseconds, so the test can check which pause went here.
    void WaitForRequest(std::chrono::milliseconds d) { waits.push_back(d.count()); }

    std::vector<std::shared_ptr<modcontrol::Task<WaitingSystem>>> queued;
    std::vector<long long> waits;
};

}  // namespace

// With nothing queued the engine sleeps 100 ms on the clock. After a batch, its 1 ms pause goes to
// the system's WaitForRequest and the clock records no sleep. Once 2001 ms pass, the pause is a
// clock sleep of 100 ms again.
TEST(HubEngine, ActivePauseWaitsForTheNextRequestIdlePauseSleeps) {
    testsupport::FakeHostInstaller cameras;
    testsupport::FakeClock clock;
    clock.advanceOnSleep = false;
    auto system = std::make_shared<WaitingSystem>();
    hubsystem::HubEngine<WaitingSystem> engine(system, nullptr, clock.Source());
    engine.Start();
    engine.RunPass();  // first poll, nothing queued: idle
    EXPECT_EQ(clock.sleeps, std::vector<long long>{100});
    EXPECT_TRUE(system->waits.empty());

    system->queued.push_back(std::make_shared<WaitingSystem::Work>());
    engine.RunPass();
    EXPECT_EQ(system->waits, std::vector<long long>{1});
    EXPECT_EQ(clock.sleeps, std::vector<long long>{100});
    clock.Advance(std::chrono::milliseconds(2001));
    engine.RunPass();
    EXPECT_EQ(clock.sleeps, (std::vector<long long>{100, 100}));
    EXPECT_EQ(system->waits, std::vector<long long>{1});
}
