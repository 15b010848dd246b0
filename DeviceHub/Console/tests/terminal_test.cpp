// The console's hand-off slot and its thread's stop.
#include <gtest/gtest.h>

#include <memory>

#include "testsupport/wait_until.h"
#include "testsupport/fake_system.h"

using testsupport::FakeTask;
using testsupport::FakeTerminal;

// The sink returned by MakeTaskSink writes into pending_task, so a second call replaces the first
// task instead of queueing it.
TEST(Terminal, SinkKeepsOnlyTheLatestTask) {
    FakeTerminal terminal(nullptr);
    auto sink = terminal.MakeTaskSink();
    auto first = std::make_shared<FakeTask>("first");
    // The weak_ptr watches the first task without keeping it alive, so its expiry shows the slot
    // held the only reference and dropping it destroyed the task.
    std::weak_ptr<FakeTask> firstAlive = first;
    sink(std::move(first));
    sink(std::make_shared<FakeTask>("second"));
    ASSERT_NE(terminal.pending_task, nullptr);
    EXPECT_EQ(terminal.pending_task->name, "second");
    EXPECT_TRUE(firstAlive.expired());  // released unprocessed
}

// The call log records every Stop, the second included; that second call meets an already stopped
// terminal and has to return without waiting on a thread.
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
    // A null call log is accepted, as in the first test; here only the destructor's join is
    // checked.
    auto terminal = std::make_unique<FakeTerminal>(nullptr);
    terminal->Start(false);
    terminal.reset();  // joins; a thread left running would end the process at exit
    SUCCEED();
}

// ---- The console on a pseudo-terminal: the screen it takes over and gives back, keys and steps.

#include <signal.h>
#include <stdlib.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

#include "console/console_output.h"
#include "console/keyboard_input.h"
#include "statemachine/states.h"
#include "terminal/terminal.h"
#include "testsupport/pty_screen.h"

namespace {

using namespace std::chrono_literals;
using console::KeyCode;
using console::KeyEvent;

// Callers wrap this in ASSERT_TRUE, so a condition still unmet when the ten-second default runs
// out ends the test instead of letting it check a half-started console.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
    return testsupport::WaitUntil(condition, timeout);
}

// A system with two devices for the console: "Cam" with a menu of one action, "Link" without a menu.
class ScreenSystem {
public:
    // The task has an empty Process; the step test only follows its name, "CamAction", into
    // pending_task.
    class Task : public modcontrol::Task<ScreenSystem> {
    public:
        Task() : modcontrol::Task<ScreenSystem>("CamAction") {}
        void Process(std::shared_ptr<ScreenSystem>) override {}
    };

    struct Manifest {
        std::string name;
        bool menu = false;
        // With menu set, the device gets a one-entry menu whose single action hands over a Task;
        // KeyCode::Right is the key given to that menu state, and the step test enters it with
        // Right.
        std::shared_ptr<statemachine::DynamicState<ScreenSystem>> GetDynamicState() {
            // No menu means no state, which leaves the view's spot without a child (checked at the
            // end of the step test).
            if (!menu) return nullptr;
            return std::make_shared<statemachine::MenuDynamicState<ScreenSystem>>(
                "Device Menu",
                std::vector<std::shared_ptr<statemachine::SelectDynamicState<ScreenSystem>>>{
                    std::make_shared<statemachine::ActionDynamicState<ScreenSystem, Task>>(" Act ")},
                KeyCode::Right);
        }
    };

    std::vector<std::shared_ptr<Manifest>> GetTerminalManifests() {
        return {std::make_shared<Manifest>(Manifest{"Cam", true}), std::make_shared<Manifest>(Manifest{"Link", false})};
    }
};

using ScreenTerminal = terminal::Terminal<ScreenSystem>;

// Echo, canonical line editing and newline-to-CR-LF output all on: the cooked mode the tests
// expect before the console takes the pty and after it gives it back.
bool ShellMode(const termios& t) { return (t.c_lflag & ECHO) && (t.c_lflag & ICANON) && (t.c_oflag & ONLCR); }

// Passing a null new action only reads the current SIGTSTP disposition, so the check leaves the
// process's handler unchanged.
void (*TstpHandler())(int) {
    struct sigaction current {};
    sigaction(SIGTSTP, nullptr, &current);
    return current.sa_handler;
}

}  // namespace

// Construction alone takes the pty over (output started, reader running, raw input, SIGTSTP
// ignored); Stop must undo all of it.
TEST(TerminalScreen, StopGivesTheTerminalBackAfterBothThreadsEnd) {
    testsupport::PtyScreen pty(35, 100, "xterm-256color", false);
    ASSERT_TRUE(ShellMode(pty.SlaveAttributes()));
    ASSERT_EQ(TstpHandler(), SIG_DFL);
    {
        ScreenTerminal console(std::make_shared<ScreenSystem>(), "banner", pty.Options());
        EXPECT_TRUE(console::ConsoleOutput::Started());
        // The keyboard reader runs on its own thread, so the test waits for it before looking at
        // the attributes.
        ASSERT_TRUE(WaitFor([] { return console::KeyboardInput::Reading(); }));
        EXPECT_FALSE(pty.SlaveAttributes().c_lflag & (ECHO | ICANON));
        EXPECT_EQ(TstpHandler(), SIG_IGN);  // the screen library's stop handler stays out

        // Start followed at once by Stop: both the console thread and the reader have to be ended
        // by the time Stop returns.
        console.Start(false);
        console.Stop();
        EXPECT_FALSE(console.IsRunning());
        EXPECT_FALSE(console::KeyboardInput::Reading());
        EXPECT_FALSE(console::ConsoleOutput::Started());
        // The reader restored its attributes before the screen ended: echo and line editing are back.
        EXPECT_TRUE(ShellMode(pty.SlaveAttributes()));
        EXPECT_EQ(TstpHandler(), SIG_DFL);
        console.Stop();  // nothing more
    }
    // The destructor after an explicit Stop leaves the restored attributes alone.
    EXPECT_TRUE(ShellMode(pty.SlaveAttributes()));
}

// Without Stop, the destructor has to do the same cleanup as Stop.
TEST(TerminalScreen, DestroyingARunningConsoleGivesTheTerminalBack) {
    testsupport::PtyScreen pty(35, 100, "xterm-256color", false);
    auto console = std::make_unique<ScreenTerminal>(std::make_shared<ScreenSystem>(), "banner", pty.Options());
    console->Start(false);
    console.reset();
    EXPECT_FALSE(console::ConsoleOutput::Started());
    EXPECT_FALSE(console::KeyboardInput::Reading());
    EXPECT_TRUE(ShellMode(pty.SlaveAttributes()));
}

// Each bad type makes the constructor throw "Error opening terminal: " plus the type, and leaves
// no started output, no reader, no handler change and no byte on the pty.
TEST(TerminalScreen, UnusableTerminalTypesFailBeforeAnythingIsWritten) {
    struct Case {
        std::optional<std::string> type;  // empty: taken from an unset $TERM
        std::string error;
    };
    const std::vector<Case> cases = {
        {std::string("nosuchterm"), "Error opening terminal: nosuchterm"},
        {std::string("dumb"), "Error opening terminal: dumb"},  // no cursor addressing
        {std::string(""), "Error opening terminal: "},
        {std::nullopt, "Error opening terminal: "},
    };
    const char* savedTerm = getenv("TERM");
    // The value is copied because unsetenv and setenv may invalidate the pointer getenv returned.
    const std::string term = savedTerm ? savedTerm : "";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        testsupport::PtyScreen pty(24, 80, "xterm-256color", false);
        auto options = pty.Options();
        options.type = c.type;
        // With no type in the options, the type comes from $TERM; unsetting it makes the message
        // end in nothing, exactly as in the empty-string case.
        if (!c.type) unsetenv("TERM");
        try {
            ScreenTerminal console(std::make_shared<ScreenSystem>(), "banner", options);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
        // TERM is put back only if it was set before; when it was unset it stays unset.
        if (savedTerm) setenv("TERM", term.c_str(), 1);
        EXPECT_FALSE(console::ConsoleOutput::Started());
        EXPECT_FALSE(console::KeyboardInput::Reading());
        EXPECT_EQ(TstpHandler(), SIG_DFL);
        EXPECT_EQ(pty.BytesWritten(), 0u);
        EXPECT_TRUE(ShellMode(pty.SlaveAttributes()));
    }
}

TEST(TerminalScreen, EachStepTakesTheLatestKeyAndDrawsTheWholeScreen) {
    testsupport::PtyScreen pty(35, 100, "xterm-256color", false);
    ScreenTerminal console(std::make_shared<ScreenSystem>(), "BANNER", pty.Options());
    // Kept to look into the root state's view after later steps.
    auto& root = dynamic_cast<terminal::ModuleChooseState<ScreenSystem>&>(*console.currentState);

    console.Cycle();  // no key: the log shows and the banner is drawn
    EXPECT_EQ(pty.Text(29, 0, 6), "BANNER");
    EXPECT_EQ(pty.Text(0, 1, 8), "[Logger]");
    EXPECT_EQ(pty.Text(4, 1, 5), "[Cam]");
    EXPECT_EQ(pty.Text(0, 73, 19), ">>>> SCROLLING <<<<");

    // Two keys typed before a step: only the later one counts.
    ASSERT_TRUE(WaitFor([] { return console::KeyboardInput::Reading(); }));
    // The cursor-down escape sequence; the reader decodes it to KeyCode::Down.
    pty.Type("\x1b[B");
    // The key slot keeps only the newest key, so the test waits for each one to land before typing
    // the next.
    ASSERT_TRUE(WaitFor([&] { return console.keySlot->load() == KeyEvent{KeyCode::Down, ' '}; }));
    pty.Type("q");
    ASSERT_TRUE(WaitFor([&] { return console.keySlot->load() == KeyEvent{KeyCode::Char, 'q'}; }));
    // The step consumes 'q' rather than the overwritten Down, so the selection stays at index 0.
    console.Cycle();
    EXPECT_EQ(root.terminalView->mainPanel->index, 0);

    // Storing into the slot directly leaves the reader out and makes each step's key certain.
    console.keySlot->store({KeyCode::Down, ' '});
    console.Cycle();
    EXPECT_EQ(pty.Text(10, 18, 13), "[Device Menu]");
    console.keySlot->store({KeyCode::Right, ' '});
    console.Cycle();  // the menu is entered, " Act " selected
    // Pair 32 is the menu's selected-entry colour, the same pair the widgets test finds on a
    // selected entry.
    EXPECT_EQ(pty.Cell(11, 18).pair, 32);
    console.keySlot->store({KeyCode::Right, ' '});
    console.Cycle();  // the action is entered ...
    // Entering the action does not hand a task over within the same step.
    EXPECT_EQ(console.pending_task, nullptr);
    console.Cycle();  // ... hands its task over in the next step without a key, and goes back
    ASSERT_NE(console.pending_task, nullptr);
    EXPECT_EQ(console.pending_task->name, "CamAction");
    EXPECT_NE(dynamic_cast<statemachine::MenuDynamicState<ScreenSystem>*>(console.currentState.get()), nullptr);

    // The device without a menu: an empty spot, and Right does nothing.
    console.keySlot->store({KeyCode::Left, ' '});
    // Left leaves the menu for the root; the following Down moves the selection onto Link.
    console.Cycle();
    console.keySlot->store({KeyCode::Down, ' '});
    console.Cycle();
    console.keySlot->store({KeyCode::Right, ' '});
    console.Cycle();
    EXPECT_EQ(console.currentState.get(), &root);
    // Link's manifest returned no state, so nothing hangs in the spot and its menu area is blank.
    EXPECT_EQ(root.terminalView->spot->child, nullptr);
    EXPECT_EQ(pty.Text(10, 18, 13), std::string(13, ' '));
}
