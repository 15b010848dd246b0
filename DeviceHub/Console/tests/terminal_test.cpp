// The console's hand-off slot and its thread's stop.
#include <gtest/gtest.h>

#include <memory>

#include "testsupport/fake_system.h"

using testsupport::FakeTask;
using testsupport::FakeTerminal;

TEST(Terminal, SinkKeepsOnlyTheLatestTask) {
    FakeTerminal terminal(nullptr);
    auto sink = terminal.MakeTaskSink();
    auto first = std::make_shared<FakeTask>("first");
    std::weak_ptr<FakeTask> firstAlive = first;
    sink(std::move(first));
    sink(std::make_shared<FakeTask>("second"));
    ASSERT_NE(terminal.pending_task, nullptr);
    EXPECT_EQ(terminal.pending_task->name, "second");
    EXPECT_TRUE(firstAlive.expired());  // released unprocessed
}

TEST(Terminal, StopEndsTheThreadAndASecondStopReturnsAtOnce) {
    auto log = std::make_shared<testsupport::CallLog>();
    FakeTerminal terminal(log);
    terminal.Start(false);
    EXPECT_TRUE(terminal.IsRunning());
    terminal.Stop();
    EXPECT_FALSE(terminal.IsRunning());
    terminal.Stop();
    EXPECT_EQ(log->calls, (std::vector<std::string>{"terminal.Stop", "terminal.Stop"}));
}

TEST(Terminal, DestroyingARunningTerminalStopsItsThread) {
    auto terminal = std::make_unique<FakeTerminal>(nullptr);
    terminal->Start(false);
    terminal.reset();  // joins; a thread left running would end the process at exit
    SUCCEED();
}
