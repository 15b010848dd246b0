// A program run in a tmux pane of fixed size on a tmux server of its own.
#include "testsupport/tmux_pane.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <thread>

// This is the process environment, which CleanEnvironment copies for each tmux child.
extern char** environ;

namespace testsupport {

namespace {

// Applies one SGR sequence's parameters ("38;5;250", "0", "") to a style.
void ApplySgr(const std::string& params, CellStyle& style) {
    // The parameters are split on ';' or ':', and an empty part counts as 0. So "" gives [0],
    // which is a reset, and "38;5;250" gives [38, 5, 250]. A trailing separator adds a final 0, so
    // "7;" sets reverse and then resets the style.
    std::vector<int> p;
    std::size_t start = 0;
    while (start <= params.size()) {
        const std::size_t end = params.find_first_of(";:", start);
        const std::string part = params.substr(start, end == std::string::npos ? std::string::npos : end - start);
        p.push_back(part.empty() ? 0 : std::atoi(part.c_str()));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    for (std::size_t i = 0; i < p.size(); ++i) {
        const int c = p[i];
        if (c == 0) {
            style = CellStyle{};
        } else if (c == 7) {
            style.reverse = true;
        } else if (c == 27) {
            style.reverse = false;
        } else if (c >= 30 && c <= 37) {
            style.fg = c - 30;
        } else if (c >= 90 && c <= 97) {
            style.fg = c - 90 + 8;
        } else if (c == 39) {
            style.fg = -1;
        } else if (c >= 40 && c <= 47) {
            style.bg = c - 40;
        } else if (c >= 100 && c <= 107) {
            style.bg = c - 100 + 8;
        } else if (c == 49) {
            style.bg = -1;
        } else if ((c == 38 || c == 48) && i + 1 < p.size()) {
            int& target = c == 38 ? style.fg : style.bg;
            if (p[i + 1] == 5 && i + 2 < p.size()) {
                target = p[i + 2];
                i += 2;
            } else if (p[i + 1] == 2 && i + 4 < p.size()) {
                target = -2;  // a direct colour: none of this console's
                i += 4;
            }
        }
    }
}

// A box-drawing character written as UTF-8 (a console in a UTF-8 locale may draw its lines so) as the
// VT100 line-drawing letter it stands for; '?' for any other character beyond ASCII.
char LineLetter(char32_t code) {
    switch (code) {
        case 0x2500: return 'q';
        case 0x2502: return 'x';
        case 0x250C: return 'l';
        case 0x2510: return 'k';
        case 0x2514: return 'm';
        case 0x2518: return 'j';
        case 0x251C: return 't';
        case 0x2524: return 'u';
        case 0x252C: return 'w';
        case 0x2534: return 'v';
        case 0x253C: return 'n';
        default: return '?';
    }
}

// The environment without tmux's own variables, so a test run inside tmux starts a server of its own.
std::vector<std::string> CleanEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        // A rfind at position 0 is a prefix test, so only entries whose names are exactly TMUX or
        // TMUX_PANE are dropped.
        if (entry.rfind("TMUX=", 0) == 0 || entry.rfind("TMUX_PANE=", 0) == 0) continue;
        env.push_back(entry);
    }
    return env;
}

}  // namespace

// Cells outside the captured text read as spaces, so a positive count always yields count
// characters. For example, a row "abc" with Text(0, 1, 4) gives "bc  ".
std::string PaneSnapshot::Text(int row, int column, int count) const {
    std::string out;
    for (int c = column; c < column + count; ++c) {
        const bool inside = row >= 0 && row < static_cast<int>(rows.size()) && c >= 0 &&
                            c < static_cast<int>(rows[static_cast<std::size_t>(row)].size());
        out += inside ? rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(c)] : ' ';
    }
    return out;
}

CellStyle PaneSnapshot::Style(int row, int column) const {
    if (row < 0 || row >= static_cast<int>(styles.size())) return {};
    const auto& line = styles[static_cast<std::size_t>(row)];
    if (column < 0 || column >= static_cast<int>(line.size())) return {};
    return line[static_cast<std::size_t>(column)];
}

// Each row is searched on its own, so text that runs over a line break never matches.
bool PaneSnapshot::Contains(const std::string& text) const {
    for (const auto& row : rows) {
        if (row.find(text) != std::string::npos) return true;
    }
    return false;
}

std::string PaneSnapshot::Dump() const {
    std::string out;
    for (const auto& row : rows) out += row + "\n";
    return out;
}

// The snapshot starts with one empty row, so even an empty capture yields one row. Each cell is
// stored with a copy of the style in force when it was read.
PaneSnapshot ParseCapture(const std::string& capture) {
    PaneSnapshot snap;
    snap.rows.emplace_back();
    snap.styles.emplace_back();
    CellStyle style;
    for (std::size_t i = 0; i < capture.size(); ++i) {
        const char ch = capture[i];
        if (ch == '\x1b' && i + 1 < capture.size() && capture[i + 1] == '[') {
            std::size_t end = i + 2;
            while (end < capture.size() && !(capture[end] >= 0x40 && capture[end] <= 0x7e)) ++end;
            if (end < capture.size() && capture[end] == 'm') ApplySgr(capture.substr(i + 2, end - i - 2), style);
            // Setting i to the final byte lets the loop's ++i step past it.
            i = end;
        } else if (ch == '\x1b') {
            // Another escape (a character set choice such as ESC ( B): no cell.
            i += i + 1 < capture.size() && (capture[i + 1] == '(' || capture[i + 1] == ')') ? 2 : 1;
        } else if (ch == '\x0e' || ch == '\x0f') {
            // shift into and out of the line-drawing set: no cell
        } else if ((static_cast<unsigned char>(ch) & 0xC0) == 0xC0) {
            // One character of several bytes is one cell.
            const unsigned char lead = static_cast<unsigned char>(ch);
            const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
            // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three
            // and 0x07 for four. For example, E2 94 80 gives 2, then 0x94, then 0x2500, which
            // becomes 'q'. A sequence cut short at the end of the capture still makes one cell
            // from the bits it has.
            char32_t code = lead & (0x7F >> length);
            for (std::size_t k = 1; k < length && i + 1 < capture.size(); ++k) {
                code = (code << 6) | (static_cast<unsigned char>(capture[++i]) & 0x3F);
            }
            snap.rows.back() += LineLetter(code);
            snap.styles.back().push_back(style);
        } else if (ch == '\n') {
            snap.rows.emplace_back();
            snap.styles.emplace_back();
        } else {
            snap.rows.back() += ch;
            snap.styles.back().push_back(style);
        }
    }
    // The newline that ends the last line leaves an empty row behind, and this drops it. At least
    // one row is kept.
    if (snap.rows.size() > 1 && snap.rows.back().empty()) {
        snap.rows.pop_back();
        snap.styles.pop_back();
    }
    return snap;
}

TmuxPane::TmuxPane(std::string socket, int columns, int rows, const std::string& command)
    : socket_(std::move(socket)), target_("e2e") {
    // Passing /dev/null as the config file keeps any user tmux configuration out, and -x and -y
    // fix the pane size. The session name is used as the target of every later command.
    const auto started = Tmux({"-f", "/dev/null", "new-session", "-d", "-s", target_, "-x", std::to_string(columns),
                               "-y", std::to_string(rows), command});
    if (!started) throw std::runtime_error("tmux could not start a session on socket " + socket_);
}

// Killing the server on this socket also ends the command running in the pane. Any failure is
// ignored.
TmuxPane::~TmuxPane() { Tmux({"kill-server"}); }

bool TmuxPane::SendKey(const std::string& key) const { return Tmux({"send-keys", "-t", target_, key}).has_value(); }

PaneSnapshot TmuxPane::Capture() const {
    // -p prints the pane to stdout, -e keeps the colour escapes that ParseCapture turns into
    // styles, and -N keeps trailing spaces. If tmux fails, the empty string parses to a single
    // empty row.
    const auto out = Tmux({"capture-pane", "-p", "-e", "-N", "-t", target_});
    return ParseCapture(out.value_or(""));
}

std::optional<std::string> TmuxPane::Format(const std::string& format) const {
    auto out = Tmux({"display-message", "-p", "-t", target_, format});
    // display-message ends its output with a newline, and only that one newline is removed.
    if (out && !out->empty() && out->back() == '\n') out->pop_back();
    return out;
}

std::optional<PaneSnapshot> TmuxPane::WaitFor(const std::function<bool(const PaneSnapshot&)>& done,
                                              std::chrono::milliseconds timeout) const {
    // A snapshot is always tested before the deadline is checked, so even a zero timeout gets one
    // capture.
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        PaneSnapshot snap = Capture();
        if (done(snap)) return snap;
        if (std::chrono::steady_clock::now() > end) return std::nullopt;
        // The console redraws every 100 ms: a look every 20 ms sees each drawing.
        std::this_thread::sleep_for(20ms);
    }
}

// Runs tmux on this socket with a cleaned environment, and returns its stdout only when it exits
// with status 0. Stdin and stderr go to /dev/null. The string vectors own the storage the argv and
// envp pointers point into, so they must outlive the exec.
std::optional<std::string> TmuxPane::Tmux(const std::vector<std::string>& args) const {
    std::vector<std::string> argStore{"tmux", "-S", socket_};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore = CleanEnvironment();
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    int pipeFds[2];
    // With O_CLOEXEC, the pipe's read end and /dev/null are not carried into tmux after exec. dup2
    // clears that flag on descriptors 0, 1 and 2, so those still reach tmux.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // If /dev/null could not be opened, devNull is -1 and dup2 fails, giving exit code 126. A
        // failed exec gives 127. Both are nonzero, so both make the call return nullopt.
        if (::dup2(devNull, 0) < 0 || ::dup2(pipeFds[1], 1) < 0 || ::dup2(devNull, 2) < 0) ::_exit(126);
        ::execvpe("tmux", argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    // The parent closes its copy of the write end, so the read loop below sees end of file once no
    // other process holds the write end.
    if (devNull >= 0) ::close(devNull);
    if (pid < 0) {
        ::close(pipeFds[0]);
        return std::nullopt;
    }
    std::string out;
    char buffer[65536];
    for (;;) {
        // The loop reads until end of file or an error, and retries reads cut short by a signal.
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    // The wait is retried after an interrupting signal, so the status always comes from the child
    // itself.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

}  // namespace testsupport
