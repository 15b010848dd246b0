// The keyboard reader: a thread of its own that reads the raw standard input into the console's key slot.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "console/key_event.h"

namespace console {

// One reader per process. Start and Stop are called by the terminal (main
// thread at construction, hub thread at shutdown); Run is the reader thread.
// The reader reads only from a terminal, and ends at end of input or on a read
// error; on its way out it restores the terminal attributes it saved.
class KeyboardInput {
public:
    // Starts the reader on descriptor `fd` (the standard input unless a test
    // passes another); nothing while a reader runs, not even the slot changes.
    static void Start(std::shared_ptr<std::atomic<KeyEvent>> target, int fd = 0);
    static void Run();
    // Tells the reader to stop and joins it; a second call does nothing more.
    static void Stop();
    // True from the reader's first read on until it ends (for tests).
    static bool Reading() { return reading_.load(); }

    static std::thread thread_;
    static std::shared_ptr<std::atomic<KeyEvent>> target_;
    static std::atomic<bool> running_;

private:
    static int fd_;
    static std::atomic<bool> reading_;
};

}  // namespace console
