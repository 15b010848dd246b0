// Starting, clearing, showing and ending the console's screen.
#include "console/console_output.h"

#include <signal.h>

#include <cstdlib>
#include <stdexcept>

#include "guicore/color_struct.h"

// The screen library last: its macros must not reach the headers above.
#include <curses.h>
#include <term.h>

namespace console {

namespace {

SCREEN* screen_ = nullptr;
struct sigaction savedTstp_ {};

// True when `type` names a terminal description with cursor addressing. Reads
// the description only: nothing is written to the terminal.
bool UsableTerminal(const std::string& type, int fd) {
    if (type.empty()) return false;
    int error = 0;
    if (setupterm(type.c_str(), fd, &error) != OK || error != 1) return false;
    char* cup = tigetstr(const_cast<char*>("cup"));
    const bool addressable = cup != nullptr && cup != reinterpret_cast<char*>(-1);
    del_curterm(cur_term);
    return addressable;
}

}  // namespace

void ConsoleOutput::Init(std::FILE* out, std::FILE* in, const std::optional<std::string>& type) {
    if (screen_) return;
    if (!out) out = stdout;
    if (!in) in = stdin;
    std::string name;
    if (type) {
        name = *type;
    } else if (const char* env = std::getenv("TERM")) {
        name = env;
    }
    if (!UsableTerminal(name, fileno(out))) throw std::runtime_error("Error opening terminal: " + name);

    // The library's own stop handler would draw from whichever thread takes
    // the signal; the console draws from its thread only.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGTSTP, &ignore, &savedTstp_);

    screen_ = newterm(name.c_str(), out, in);
    if (!screen_) {
        sigaction(SIGTSTP, &savedTstp_, nullptr);
        throw std::runtime_error("Error opening terminal: " + name);
    }
    noecho();
    curs_set(0);
    keypad(stdscr, TRUE);
    start_color();
    guicore::InitColors();
}

void ConsoleOutput::ClearScreen() {
    if (screen_) werase(stdscr);
}

void ConsoleOutput::RedrawScreen() {
    if (screen_) wrefresh(stdscr);
}

void ConsoleOutput::End() {
    if (!screen_) return;
    endwin();
    delscreen(screen_);
    screen_ = nullptr;
    sigaction(SIGTSTP, &savedTstp_, nullptr);
}

bool ConsoleOutput::Started() { return screen_ != nullptr; }

}  // namespace console
