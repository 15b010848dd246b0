// A program run in a tmux pane of fixed size on a tmux server of its own: keys typed, the screen read back with colours.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

using namespace std::chrono_literals;

// A cell's colours as tmux holds them: palette numbers 0..255, -1 for the terminal's default.
struct CellStyle {
    int fg = -1;
    int bg = -1;
    bool reverse = false;

    bool operator==(const CellStyle&) const = default;
};

// One look at the pane: its rows of characters and every cell's colours. Cells past a row's end read as
// a blank in the default colours. Line-drawing characters, from the line-drawing set or written as UTF-8 box
// drawing, read as their VT100 letters (q, x, l, k, m, j); other characters beyond ASCII read as "?".
struct PaneSnapshot {
    std::vector<std::string> rows;
    std::vector<std::vector<CellStyle>> styles;

    // `count` characters from (row, column) on.
    std::string Text(int row, int column, int count) const;
    CellStyle Style(int row, int column) const;
    bool Contains(const std::string& text) const;
    // The rows joined with line ends, for failure messages.
    std::string Dump() const;
};

// Builds a snapshot from `tmux capture-pane -p -e` output.
PaneSnapshot ParseCapture(const std::string& capture);

// Starts a tmux server of its own on the socket file `socket` (tmux -S; the caller's folder, so nothing is
// left behind) with one detached session of `columns` x `rows` running `command` through /bin/sh, with no
// configuration file. The destructor ends the server and with it everything the pane still runs. One test
// thread at a time.
class TmuxPane {
public:
    TmuxPane(std::string socket, int columns, int rows, const std::string& command);
    ~TmuxPane();
    TmuxPane(const TmuxPane&) = delete;
    TmuxPane& operator=(const TmuxPane&) = delete;

    // One key by its tmux name ("Down", "Enter", "q"); false when tmux refused it.
    bool SendKey(const std::string& key) const;
    PaneSnapshot Capture() const;
    // A tmux format expanded for the pane, such as "#{alternate_on}"; nothing when tmux failed.
    std::optional<std::string> Format(const std::string& format) const;

    // Captures until `done` holds for a snapshot; that snapshot, or nothing when the timeout passes first.
    std::optional<PaneSnapshot> WaitFor(const std::function<bool(const PaneSnapshot&)>& done,
                                        std::chrono::milliseconds timeout = 10s) const;

private:
    // Runs tmux with the socket and `args`; its standard output, or nothing when it failed.
    std::optional<std::string> Tmux(const std::vector<std::string>& args) const;

    std::string socket_;
    std::string target_;
};

}  // namespace testsupport
