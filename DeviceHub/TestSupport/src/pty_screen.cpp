// The pseudo-terminal screen for console tests.
#include "testsupport/pty_screen.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <stdexcept>

#include <curses.h>

namespace testsupport {

// The window size is set on the slave, so curses sees rows × columns. Each stdio stream gets its
// own dup'd descriptor, so closing a stream leaves slave_ and the other stream open. The drainer
// starts before console Init, so curses output is consumed and writes to the slave do not block on
// a full pseudo-terminal.
PtyScreen::PtyScreen(int rows, int columns, std::string type, bool start) : type_(std::move(type)) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw std::runtime_error("no pseudo-terminal");
    slave_ = ::open(ptsname(master_), O_RDWR | O_NOCTTY);
    if (slave_ < 0) throw std::runtime_error("pseudo-terminal slave does not open");
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ioctl(slave_, TIOCSWINSZ, &size);
    out_ = fdopen(dup(slave_), "w");
    in_ = fdopen(dup(slave_), "r");
    drainer_ = std::thread([this] { Drain(); });
    if (start) console::ConsoleOutput::Init(out_, in_, type_);
}

// The console is ended first, while the drainer still consumes its output. Then the drainer is
// stopped, and the streams and descriptors are closed. After HangUp the drainer is not joinable
// and master_ is -1, so both steps are skipped.
PtyScreen::~PtyScreen() {
    console::ConsoleOutput::End();
    draining_.store(false);
    if (drainer_.joinable()) drainer_.join();
    if (out_) std::fclose(out_);
    if (in_) std::fclose(in_);
    ::close(slave_);
    if (master_ >= 0) ::close(master_);
}

console::ScreenOptions PtyScreen::Options() const {
    console::ScreenOptions options;
    options.out = out_;
    options.in = in_;
    options.type = type_;
    options.inputFd = slave_;
    return options;
}

// The 20 ms poll timeout lets the loop notice draining_ going false within about that time. Output
// is only counted, never kept.
void PtyScreen::Drain() {
    char buffer[4096];
    while (draining_.load()) {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) continue;
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n > 0) drained_ += static_cast<std::size_t>(n);
    }
}

// Reads curses's own screen model, stdscr, not the bytes sent to the terminal. The text,
// alternate-charset flag, colour pair, reverse and underline are unpacked from one chtype.
ScreenCell PtyScreen::Cell(int row, int column) const {
    const chtype c = mvwinch(stdscr, row, column);
    ScreenCell cell;
    cell.ch = static_cast<char>(c & A_CHARTEXT);
    cell.line = (c & A_ALTCHARSET) != 0;
    cell.pair = static_cast<int>(PAIR_NUMBER(c));
    cell.reverse = (c & A_REVERSE) != 0;
    cell.underline = (c & A_UNDERLINE) != 0;
    return cell;
}

std::string PtyScreen::Text(int row, int column, int count) const {
    std::string text;
    for (int i = 0; i < count; ++i) text.push_back(Cell(row, column + i).ch);
    return text;
}

// Both colours start at -1 and stay that way if pair_content does not fill them.
std::pair<short, short> PtyScreen::PairColors(int pair) const {
    short fg = -1;
    short bg = -1;
    pair_content(static_cast<short>(pair), &fg, &bg);
    return {fg, bg};
}

void PtyScreen::Clear() const { werase(stdscr); }

termios PtyScreen::SlaveAttributes() const {
    termios t{};
    tcgetattr(slave_, &t);
    return t;
}

// Bytes written to the master reach the slave as keyboard input. After HangUp this does nothing,
// and short writes are not retried.
void PtyScreen::Type(const std::string& bytes) const {
    if (master_ >= 0) (void)!::write(master_, bytes.data(), bytes.size());
}

void PtyScreen::HangUp() {
    // The drainer reads the master: stop it first. Writes to the slave fail from now on instead of blocking.
    draining_.store(false);
    drainer_.join();
    ::close(master_);
    // -1 tells Type and the destructor that the master is already closed.
    master_ = -1;
}

}  // namespace testsupport
