// Screen output: starting and ending the screen library's full-screen mode, clearing and showing the screen.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace console {

// Where the console runs: the defaults are the process's own terminal. Tests
// pass a pseudo-terminal's streams, descriptor and a fixed terminal type.
struct ScreenOptions {
    std::FILE* out = nullptr;             // screen output; standard output when empty
    std::FILE* in = nullptr;              // the screen library's input; standard input when empty
    std::optional<std::string> type;      // terminal type; $TERM when empty
    int inputFd = 0;                      // the keyboard reader's descriptor
};

// Static operations only. Init runs on the main thread while the console is
// built; ClearScreen and RedrawScreen on the console thread; End once both
// console threads are joined.
class ConsoleOutput {
public:
    // Starts the screen. An unset or unknown terminal type, or one without
    // cursor addressing, throws std::runtime_error "Error opening terminal: "
    // and the type, before anything is written to the terminal.
    static void Init(std::FILE* out = nullptr, std::FILE* in = nullptr,
                     const std::optional<std::string>& type = std::nullopt);
    static void ClearScreen();
    static void RedrawScreen();
    // Ends the full-screen mode and gives the terminal back as it was; does
    // nothing when the screen is not started.
    static void End();
    static bool Started();
};

}  // namespace console
