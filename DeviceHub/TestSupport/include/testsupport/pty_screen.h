// A pseudo-terminal of fixed size for console tests: the screen started on it, its output drained, cells read back.
#pragma once

#include <termios.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>

#include "console/console_output.h"

namespace testsupport {

// One screen cell as the screen library holds it.
struct ScreenCell {
    char ch = ' ';
    bool line = false;     // a line-drawing character
    int pair = 0;          // colour pair
    bool reverse = false;
    bool underline = false;
};

// Opens a pseudo-terminal of `rows` x `columns` and, unless `start` is false,
// starts the console's screen on its slave side with terminal type `type`. A
// thread drains the master side, so drawing never blocks. The destructor ends
// the screen if it still runs. One test thread at a time.
class PtyScreen {
public:
    PtyScreen(int rows, int columns, std::string type = "xterm-256color", bool start = true);
    ~PtyScreen();
    PtyScreen(const PtyScreen&) = delete;
    PtyScreen& operator=(const PtyScreen&) = delete;

    // Where a console built by the test runs: this terminal's streams, type and descriptor.
    console::ScreenOptions Options() const;

    ScreenCell Cell(int row, int column) const;
    // The characters of `count` cells from (row, column) on.
    std::string Text(int row, int column, int count) const;
    // Foreground and background of a colour pair.
    std::pair<short, short> PairColors(int pair) const;
    // Erases the screen's contents (not the terminal) before a drawing.
    void Clear() const;

    int SlaveFd() const { return slave_; }
    termios SlaveAttributes() const;
    // Writes bytes to the master side, as typed keys.
    void Type(const std::string& bytes) const;
    // Closes the master side: the slave reads end of input from then on.
    void HangUp();
    // Bytes the terminal has received so far.
    std::size_t BytesWritten() const { return drained_.load(); }

private:
    void Drain();

    int master_ = -1;
    int slave_ = -1;
    std::FILE* out_ = nullptr;
    std::FILE* in_ = nullptr;
    std::string type_;
    std::atomic<bool> draining_{true};
    std::atomic<std::size_t> drained_{0};
    std::thread drainer_;
};

}  // namespace testsupport
