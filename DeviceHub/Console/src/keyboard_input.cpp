// The keyboard reader thread.
#include "console/keyboard_input.h"

#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace console {

// These statics are shared by the whole process, so there is only one reader at a time.
std::thread KeyboardInput::thread_;
std::shared_ptr<std::atomic<KeyEvent>> KeyboardInput::target_;
std::atomic<bool> KeyboardInput::running_{false};
int KeyboardInput::fd_ = 0;
std::atomic<bool> KeyboardInput::reading_{false};

void KeyboardInput::Start(std::shared_ptr<std::atomic<KeyEvent>> target, int fd) {
    // A Start while a reader is running returns at once and keeps the old target and descriptor.
    if (running_.load()) return;
    running_.store(true);
    target_ = std::move(target);
    fd_ = fd;
    try {
        thread_ = std::thread(&KeyboardInput::Run);
    } catch (...) {
        // If the thread cannot be created, the flag is reset so a later Start can try again.
        running_.store(false);
        throw;
    }
}

void KeyboardInput::Stop() {
    running_.store(false);
    // The join can wait for one select timeout and the sleep after it, about 100 ms.
    if (thread_.joinable()) thread_.join();
}

void KeyboardInput::Run() {
    // The descriptor is read once; a later change to fd_ does not reach this thread.
    const int fd = fd_;
    // Anything but a terminal (a pipe, /dev/null, a file) is not a keyboard:
    // reading it would only spin or eat another program's input.
    if (!isatty(fd)) return;

    termios saved{};
    const bool haveSaved = tcgetattr(fd, &saved) == 0;
    if (haveSaved) {
        termios raw = saved;
        // Without canonical mode and echo, each key arrives as typed. With VMIN 0 and VTIME 1, a
        // read returns after at most a tenth of a second even when nothing was typed.
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 1;
        tcsetattr(fd, TCSANOW, &raw);
    }
    // Drops input typed before the reader started.
    tcflush(fd, TCIFLUSH);
    reading_.store(true);

    unsigned char buffer[16];
    KeyEvent keys[16];
    while (running_.load()) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        timeval wait{0, 50000};
        // With no input or on an error, the loop waits a further 50 ms, so `running_` is checked
        // about every 100 ms.
        if (select(fd + 1, &readable, nullptr, nullptr, &wait) < 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == 0) break;  // end of input: the terminal is gone
        if (n < 0) {
            if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        const int count = DecodeKeys(buffer, static_cast<int>(n), keys);
        // Each key replaces the one in the slot, so only the last key of a burst reaches Cycle:
        // "ab" in one read leaves 'b'.
        for (int i = 0; i < count; ++i) target_->exchange(keys[i]);
    }

    // Restored only if it was read, and only after the loop ends: by Stop, by end of input, or by
    // a read error.
    if (haveSaved) tcsetattr(fd, TCSANOW, &saved);
    reading_.store(false);
}

}  // namespace console
