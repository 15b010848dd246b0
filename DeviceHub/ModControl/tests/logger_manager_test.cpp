// The logger hub's sinks and the folding, bounded event buffer and the status buffer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <future>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "modcontrol/logger_manager.h"

using modcontrol::EventBuffer;
using modcontrol::EventMessage;
using modcontrol::EventMsgType;
using modcontrol::LoggerManager;
using modcontrol::ModuleStatus;
using modcontrol::ModuleStatusType;
using modcontrol::StatusBuffer;

namespace {

// Builds an event of type Error from source "src" by default, so each case passes only the fields
// it varies.
std::shared_ptr<EventMessage> Ev(const std::string& message, const std::string& details = "",
                                 EventMsgType type = EventMsgType::Error, const std::string& source = "src") {
    return std::make_shared<EventMessage>(type, source, message, details);
}

// "message:count" per entry, oldest first.
std::vector<std::string> Entries(EventBuffer& buffer) {
    // Reads every entry by asking for Size() entries from index 0. Five folded A events come out
    // as "A:5".
    std::vector<std::string> out;
    for (const auto& e : buffer.GetEventMsgs(0, buffer.Size())) out.push_back(e->message + ":" + std::to_string(e->count));
    return out;
}

}  // namespace

// Expects no buffer to be alive, so both sinks are empty. Logging, including a null event, must
// simply return.
TEST(LoggerManager, WithoutSinksLoggingDropsQuietly) {
    LoggerManager::LogEvent(EventMsgType::Info, "s", "m", "d");
    LoggerManager::LogEvent(nullptr);
    LoggerManager::LogStatus("PhotoCam", ModuleStatusType::Connected, "");
    SUCCEED();
}

TEST(LoggerManager, ClearingASinkWaitsForItsCallInFlight) {
    // `owner` only supplies an address for the sink; its value is never read.
    const int owner = 0;
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> calls{0};
    std::atomic<bool> firstCallDone{false};
    LoggerManager::SetEventSink(
        [&](std::shared_ptr<EventMessage>) {
            // Only the first call blocks. Later calls, the probes below, just raise the counter
            // and return.
            if (calls++ > 0) return;
            entered.set_value();
            released.wait();
            firstCallDone = true;
        },
        &owner);
    // Logs the first event on its own thread, which stays inside the sink until `release` is set.
    std::thread logger([] { LoggerManager::LogEvent(EventMsgType::Info, "s", "first", ""); });
    entered.get_future().wait();

    // The clear runs asynchronously because it is expected to block until the first call ends. It
    // reports whether that call had finished by the time the clear returned.
    auto clearing = std::async(std::launch::async, [&] {
        LoggerManager::ClearEventSink(&owner);
        return firstCallDone.load();
    });
    // Once an event no longer reaches the sink, the clear has removed it and
    // is waiting for the first call, which is still blocked.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Logs probes until one fails to raise `calls`. That probe found no sink, so the clear has
    // removed it and is waiting. Trace: calls 1, probe gives 2, probe leaves 2, and the loop
    // stops. The deadline bounds the loop if the clear never gets there.
    for (int before = -1; before != calls && std::chrono::steady_clock::now() < deadline;) {
        before = calls;
        LoggerManager::LogEvent(EventMsgType::Info, "s", "probe", "");
    }
    // Polls with a zero wait: the clear must still be blocked while the first call is.
    EXPECT_NE(clearing.wait_for(std::chrono::seconds(0)), std::future_status::ready)
        << "the clear returned while its sink was still running";
    // Unblocks the first call. The clear may return only after firstCallDone was set.
    release.set_value();
    EXPECT_TRUE(clearing.get()) << "the owner could have been destroyed under a running call";
    logger.join();
}

// Buffers built and destroyed while other threads log: no call may reach a
// buffer that is gone (AddressSanitizer reports a use after free if one does).
TEST(LoggerManager, BuffersComeAndGoWhileOtherThreadsLog) {
    // Three threads log events and statuses in a tight loop while the main thread builds and
    // destroys pairs of buffers. This makes sink installs and clears race with calls in flight.
    std::atomic<bool> stop{false};
    std::atomic<long> reached{0};
    std::vector<std::thread> loggers;
    for (int t = 0; t < 3; ++t) {
        loggers.emplace_back([&] {
            while (!stop) {
                LoggerManager::LogEvent(EventMsgType::Info, "s", "m", "");
                LoggerManager::LogStatus("PhotoCam", ModuleStatusType::Connected, "");
            }
        });
    }
    // Goes on until enough buffers were reached by the loggers, however the
    // threads are scheduled.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Runs at least 3000 pairs and at least 100 reached buffers, unless 20 seconds pass first.
    for (int i = 0; (i < 3000 || reached < 100) && std::chrono::steady_clock::now() < deadline; ++i) {
        EventBuffer events(4);
        StatusBuffer statuses;
        // A buffer counts as reached if any event or status arrived during its short life.
        if (events.Size() > 0 || statuses.GetStatusMsg("PhotoCam")) ++reached;
    }
    stop = true;
    for (auto& t : loggers) t.join();
    // Checks that the buffers really overlapped the logging, without which the race under test
    // never happened.
    EXPECT_GE(reached, 100) << "too few buffers overlapped the logging";
}

TEST(EventBuffer, FoldsOnlyAnEventEqualToTheNewest) {
    struct Case {
        const char* what;
        std::vector<std::shared_ptr<EventMessage>> events;
        std::vector<std::string> entries;
    };
    // Each case logs through the hub into a fresh buffer large enough that nothing is dropped.
    // Only an event equal in all four fields to the newest entry folds, so A B A keeps three
    // entries.
    const Case cases[] = {
        {"five equal", {Ev("A"), Ev("A"), Ev("A"), Ev("A"), Ev("A")}, {"A:5"}},
        {"A B A", {Ev("A"), Ev("B"), Ev("A")}, {"A:1", "B:1", "A:1"}},
        {"details differ", {Ev("A", "x"), Ev("A", "y")}, {"A:1", "A:1"}},
        {"type differs", {Ev("A", "", EventMsgType::Error), Ev("A", "", EventMsgType::Warning)}, {"A:1", "A:1"}},
        {"source differs", {Ev("A", "", EventMsgType::Error, "a"), Ev("A", "", EventMsgType::Error, "b")},
         {"A:1", "A:1"}},
        {"A A B B B", {Ev("A"), Ev("A"), Ev("B"), Ev("B"), Ev("B")}, {"A:2", "B:3"}},
    };
    for (const auto& c : cases) {
        EventBuffer buffer(1000);
        for (const auto& e : c.events) LoggerManager::LogEvent(e);
        EXPECT_EQ(Entries(buffer), c.entries) << c.what;
    }
}

// The two times are set by hand to differ. Folding ignores time, and the folded entry keeps the
// first event's time.
TEST(EventBuffer, FoldIgnoresTimeAndKeepsTheFirstTime) {
    EventBuffer buffer(10);
    auto first = Ev("A");
    first->time = "01:02:03";
    auto second = Ev("A");
    second->time = "23:59:59";
    buffer.LogEvent(first);
    buffer.LogEvent(second);
    const auto got = buffer.GetEventMsgs(0, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]->count, 2);
    EXPECT_EQ(got[0]->time, "01:02:03");
}

// Logs 1001 distinct events, "0" to "1000", into capacity 1000. Event 0 is dropped, so index 0
// holds "1" and index 999 holds "1000".
TEST(EventBuffer, DropsTheOldestBeyondCapacity) {
    EventBuffer buffer(1000);
    for (int i = 0; i < 1001; ++i) buffer.LogEvent(Ev(std::to_string(i)));
    EXPECT_EQ(buffer.Size(), 1000);
    EXPECT_EQ(buffer.GetEventMsgs(0, 1).at(0)->message, "1");
    EXPECT_EQ(buffer.GetEventMsgs(999, 1).at(0)->message, "1000");
}

TEST(EventBuffer, RangesAreClippedToExistingEntries) {
    struct Case {
        int first, count;
        std::vector<std::string> messages;
    };
    // Ten entries, "0" to "9". A negative start is clipped (-2,5 gives 0 to 2), and an end past
    // the size is clipped (8,5 gives 8 and 9). A range wholly below 0 (-5,3 ends at -2) yields
    // nothing, and INT_MIN plus INT_MAX sums to -1, so nothing.
    const Case cases[] = {
        {-2, 5, {"0", "1", "2"}},
        {8, 5, {"8", "9"}},
        {3, 2, {"3", "4"}},
        {0, 0, {}},
        {2, -3, {}},
        {10, 1, {}},
        {-5, 3, {}},
        {INT_MAX, INT_MAX, {}},
        {INT_MIN, INT_MAX, {}},
        {1, INT_MAX, {"1", "2", "3", "4", "5", "6", "7", "8", "9"}},
    };
    EventBuffer buffer(10);
    for (int i = 0; i < 10; ++i) buffer.LogEvent(Ev(std::to_string(i)));
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (const auto& e : buffer.GetEventMsgs(c.first, c.count)) got.push_back(e->message);
        EXPECT_EQ(got, c.messages) << "first " << c.first << " count " << c.count;
    }
}

// The snapshot handed out keeps count 1 after the stored entry folds to 2.
TEST(EventBuffer, HandsOutSnapshotsThatLaterFoldsDoNotChange) {
    EventBuffer buffer(10);
    buffer.LogEvent(Ev("A"));
    const auto before = buffer.GetEventMsgs(0, 1).at(0);
    buffer.LogEvent(Ev("A"));
    EXPECT_EQ(before->count, 1);
    EXPECT_EQ(buffer.GetEventMsgs(0, 1).at(0)->count, 2);
}

// The newer buffer's constructor takes the sink, so the older buffer receives nothing. Destroying
// the older one must not clear the newer one's sink.
TEST(EventBuffer, LatestBufferOwnsTheSinkAndAnOlderOneCannotClearIt) {
    auto older = std::make_unique<EventBuffer>(10);
    EventBuffer newer(10);
    LoggerManager::LogEvent(Ev("to newer"));
    EXPECT_EQ(older->Size(), 0);
    older.reset();  // must not uninstall the newer buffer's sink
    LoggerManager::LogEvent(Ev("still newer"));
    EXPECT_EQ(Entries(newer), (std::vector<std::string>{"to newer:1", "still newer:1"}));
}

// The buffer's destructor removed the sink, so the event logged between the two buffers reaches
// neither of them.
TEST(EventBuffer, DestroyedBufferLeavesNoSink) {
    { EventBuffer buffer(10); }
    LoggerManager::LogEvent(Ev("dropped"));  // would reach a dead buffer if the sink stayed
    EventBuffer fresh(10);
    EXPECT_EQ(fresh.Size(), 0);
}

// Two statuses are logged for one name through the two LogStatus overloads, and the later replaces
// the earlier. A name never logged gives nullptr.
TEST(StatusBuffer, KeepsTheLatestStatusPerName) {
    StatusBuffer buffer;
    LoggerManager::LogStatus("PhotoCam", ModuleStatusType::Disconnected, "a");
    LoggerManager::LogStatus(std::make_shared<ModuleStatus>("PhotoCam", ModuleStatusType::Connected, "b"));
    LoggerManager::LogStatus("Control", ModuleStatusType::Simulated, "c");
    ASSERT_NE(buffer.GetStatusMsg("PhotoCam"), nullptr);
    EXPECT_EQ(buffer.GetStatusMsg("PhotoCam")->text, "b");
    EXPECT_EQ(buffer.GetStatusMsg("PhotoCam")->type, ModuleStatusType::Connected);
    EXPECT_EQ(buffer.GetStatusMsg("Control")->text, "c");
    EXPECT_EQ(buffer.GetStatusMsg("Frontend"), nullptr);
}

// Status sinks follow the same rule: only the current owner can clear its sink.
TEST(StatusBuffer, OlderBufferCannotClearTheNewerSink) {
    auto older = std::make_unique<StatusBuffer>();
    StatusBuffer newer;
    older.reset();
    LoggerManager::LogStatus("Frontend", ModuleStatusType::Connected, "");
    EXPECT_NE(newer.GetStatusMsg("Frontend"), nullptr);
}
