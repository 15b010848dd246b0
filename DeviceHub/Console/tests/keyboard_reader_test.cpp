// The keyboard reader on a pseudo-terminal: keys reach the slot, the terminal's attributes come back, it reads terminals only.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "testsupport/wait_until.h"
#include "console/keyboard_input.h"
#include "testsupport/pty_screen.h"

using console::KeyboardInput;
using console::KeyCode;
using console::KeyEvent;

namespace {

using namespace std::chrono_literals;

// Polls until the condition holds or ten seconds pass, and returns false on timeout.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
    return testsupport::WaitUntil(condition, timeout);
}

class KeyboardReader : public ::testing::Test {
protected:
    // KeyboardInput is static state. Stopping after every test ensures that a reader left running,
    // by a failed assertion or by tests that never call Stop, does not reach into the next test.
    void TearDown() override { KeyboardInput::Stop(); }

    // The reader stores the latest key here. KeyEvent{} has type None, which marks the slot as
    // empty.
    std::shared_ptr<std::atomic<KeyEvent>> slot = std::make_shared<std::atomic<KeyEvent>>(KeyEvent{});
};

}  // namespace

TEST_F(KeyboardReader, ArrowKeyReachesTheSlotAndAttributesComeBackAtStop) {
    testsupport::PtyScreen pty(24, 80, "xterm-256color", false);
    // Saved before Start so the test can check that Stop puts these settings back.
    const termios before = pty.SlaveAttributes();
    KeyboardInput::Start(slot, pty.SlaveFd());
    // Reading turns true from the reader thread, so the test waits before checking that canonical
    // mode is off.
    ASSERT_TRUE(WaitFor([&] { return KeyboardInput::Reading(); }));
    EXPECT_FALSE(pty.SlaveAttributes().c_lflag & ICANON);

    pty.Type("\x1b[B");
    ASSERT_TRUE(WaitFor([&] { return slot->load().type != KeyCode::None; }));
    // Exchanging with an empty event takes the key the way the console would, leaving the slot
    // empty for the next check.
    EXPECT_EQ(slot->exchange(KeyEvent{}), (KeyEvent{KeyCode::Down, ' '}));

    // Of two keys in one read only the later stays when nobody takes the first.
    pty.Type("ab");
    // The slot holds a single event, so 'b' overwrites 'a'.
    ASSERT_TRUE(WaitFor([&] { return slot->load() == KeyEvent{KeyCode::Char, 'b'}; }));

    KeyboardInput::Stop();
    EXPECT_FALSE(KeyboardInput::Reading());
    const termios after = pty.SlaveAttributes();
    // Stop must restore the line flags and VMIN that Start changed.
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    KeyboardInput::Stop();  // a second stop does nothing more
}

TEST_F(KeyboardReader, StartWhileReadingChangesNothing) {
    testsupport::PtyScreen pty(24, 80, "xterm-256color", false);
    KeyboardInput::Start(slot, pty.SlaveFd());
    auto other = std::make_shared<std::atomic<KeyEvent>>(KeyEvent{});
    // Called before the first reader is confirmed running, and still ignored: keys keep going to
    // the first slot.
    KeyboardInput::Start(other, pty.SlaveFd());
    ASSERT_TRUE(WaitFor([&] { return KeyboardInput::Reading(); }));
    pty.Type(" ");
    ASSERT_TRUE(WaitFor([&] { return slot->load().type == KeyCode::Space; }));
    EXPECT_EQ(other->load().type, KeyCode::None);
}

TEST_F(KeyboardReader, EndOfInputEndsTheReader) {
    testsupport::PtyScreen pty(24, 80, "xterm-256color", false);
    KeyboardInput::Start(slot, pty.SlaveFd());
    ASSERT_TRUE(WaitFor([&] { return KeyboardInput::Reading(); }));
    // Hanging up gives the reader end of input, so its thread ends without Stop.
    pty.HangUp();
    EXPECT_TRUE(WaitFor([&] { return !KeyboardInput::Reading(); }));
}

TEST_F(KeyboardReader, InputThatIsNoTerminalIsNeverRead) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    KeyboardInput::Start(slot, fds[0]);
    // The reader returns at once because the descriptor is not a terminal.
    KeyboardInput::Stop();  // joins: the reader has returned without touching the pipe
    char byte = 0;
    // Non-blocking, so the read returns -1 instead of hanging if the byte had been consumed.
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    EXPECT_EQ(read(fds[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'x');
    EXPECT_EQ(slot->load().type, KeyCode::None);
    close(fds[0]);
    close(fds[1]);
}
