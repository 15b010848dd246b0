// The periodic thread base: start, stop, errors escaping a cycle.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "modcontrol/logger_manager.h"
#include "modcontrol/module_exception.h"
#include "modcontrol/runnable.h"

namespace {

// Upper bound for every wait, so a broken runnable fails a test instead of hanging it.
constexpr auto kPatience = std::chrono::seconds(20);

// Counts cycles, notes the threads they ran on and runs an optional hook.
class Probe : public modcontrol::Runnable {
public:
    explicit Probe(int periodMs = 0) : Runnable(periodMs) {}
    // Stops in the subclass destructor, as Runnable requires, so the thread never cycles on a
    // half-destroyed Probe.
    ~Probe() override { Stop(); }

    void Cycle() override {
        // The counters are updated under the lock before waiters are woken. inCycle rises before
        // the hook runs and falls in Leave's destructor even if the hook throws, so InCycle()
        // above 0 means a cycle is executing.
        int n;
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++inCycle;
            n = ++cycles;
            threads.insert(std::this_thread::get_id());
        }
        cv.notify_all();
        struct Leave {
            Probe* p;
            ~Leave() {
                std::lock_guard<std::mutex> lock(p->mutex);
                --p->inCycle;
            }
        } leave{this};
        if (hook) hook(n);
    }

    // Returns true once at least n cycles have run, or false after kPatience.
    bool WaitForCycles(int n) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, kPatience, [&] { return cycles >= n; });
    }
    int InCycle() {
        std::lock_guard<std::mutex> lock(mutex);
        return inCycle;
    }

    std::function<void(int)> hook;  // gets the cycle's number, from 1
    std::mutex mutex;
    std::condition_variable cv;
    int cycles = 0;
    int inCycle = 0;
    std::set<std::thread::id> threads;
};

}  // namespace

// After Stop, no cycle is executing and a second Stop returns at once. A new Start spawns a new
// loop, which carries the count on to 6.
TEST(Runnable, StopJoinsTheThreadAndStartAgainRunsANewOne) {
    Probe probe;
    probe.Start(false);
    ASSERT_TRUE(probe.WaitForCycles(3));
    probe.Stop();
    EXPECT_FALSE(probe.IsRunning());
    EXPECT_EQ(probe.InCycle(), 0);  // joined: no cycle can still be running
    probe.Stop();                   // a stopped runnable: returns at once

    probe.Start(false);
    EXPECT_TRUE(probe.IsRunning());
    ASSERT_TRUE(probe.WaitForCycles(6));  // the new thread cycles
    probe.Stop();
    EXPECT_FALSE(probe.IsRunning());
}

// The second Start finds the running flag already set and returns, so every cycle runs on one
// thread id.
TEST(Runnable, SecondStartWhileRunningStartsNoSecondThread) {
    Probe probe;
    probe.Start(false);
    probe.Start(false);
    ASSERT_TRUE(probe.WaitForCycles(5));
    probe.Stop();
    EXPECT_EQ(probe.threads.size(), 1u);
}

// Three threads race Start, Stop and Start, 100 times. Whatever the order, a final Stop must leave
// the flag cleared and no cycle executing.
TEST(Runnable, StartsAndStopsRacingNeverHangOrLeakAThread) {
    for (int i = 0; i < 100; ++i) {
        Probe probe;
        std::thread a([&] { probe.Start(false); });
        std::thread b([&] { probe.Stop(); });
        std::thread c([&] { probe.Start(false); });
        a.join();
        b.join();
        c.join();
        probe.Stop();
        EXPECT_FALSE(probe.IsRunning());
        EXPECT_EQ(probe.InCycle(), 0);
    }
}

// Start(true) blocks the test thread until the loop ends. The stopper waits for two cycles, then
// stops from another thread, which ends the loop and wakes the start.
TEST(Runnable, JoiningStartReturnsAfterStopFromAnotherThread) {
    Probe probe;
    std::thread stopper([&] {
        probe.WaitForCycles(2);
        probe.Stop();
    });
    probe.Start(true);
    stopper.join();
    EXPECT_FALSE(probe.IsRunning());
    EXPECT_EQ(probe.InCycle(), 0);
}

// Stop from inside Cycle only clears the flag. The period is 0, so the loop checks the flag right
// after cycle 2 and ends, leaving exactly two cycles.
TEST(Runnable, StopFromItsOwnCycleEndsTheLoop) {
    Probe probe;
    probe.hook = [&](int n) {
        if (n == 2) probe.Stop();
    };
    probe.Start(true);  // returns only when the loop has ended
    EXPECT_EQ(probe.cycles, 2);
    EXPECT_FALSE(probe.IsRunning());
}

// Each kind of exception thrown from cycle 1 must yield exactly one event. A ModuleException keeps
// its own fields and kind, a std::exception gives its what() under source "Runnable", and anything
// else gives "Unknown Error". Reaching cycle 2 shows the loop went on.
TEST(Runnable, ErrorEscapingACycleIsLoggedAndTheLoopGoesOn) {
    using modcontrol::EventMsgType;
    struct Case {
        std::function<void()> raise;
        EventMsgType type;
        std::string source, message, details;
    };
    const Case cases[] = {
        {[] { throw std::runtime_error("boom"); }, EventMsgType::Error, "Runnable", "boom", ""},
        {[] {
             throw modcontrol::ModuleException(modcontrol::ModuleExceptionType::DeviceFailure, "cam", "lost", "d");
         },
         EventMsgType::DeviceFailure, "cam", "lost", "d"},
        {[] { throw 7; }, EventMsgType::Error, "Runnable", "Unknown Error", ""},
    };
    for (const auto& c : cases) {
        modcontrol::EventBuffer events(10);
        Probe probe;
        probe.hook = [&](int n) {
            if (n == 1) c.raise();
        };
        probe.Start(false);
        ASSERT_TRUE(probe.WaitForCycles(2));
        probe.Stop();
        const auto logged = events.GetEventMsgs(0, 10);
        ASSERT_EQ(logged.size(), 1u) << c.message;
        EXPECT_EQ(logged[0]->type, c.type);
        EXPECT_EQ(logged[0]->source, c.source);
        EXPECT_EQ(logged[0]->message, c.message);
        EXPECT_EQ(logged[0]->details, c.details);
    }
}
