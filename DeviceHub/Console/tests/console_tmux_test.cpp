// The service with its console, run in tmux: the screen it draws, keys one at a time, and the terminal it gives back.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "frontend_fakes/loopback_client.h"
#include "testsupport/child_process.h"
#include "testsupport/wait_until.h"

namespace fs = std::filesystem;
using frontend_fakes::LoopbackClient;

namespace {

using namespace std::chrono_literals;

constexpr auto kTimeout = 20s;
const std::string kBanner = "BuildType: RELEASE | Version: 0.2.5 | HostMode: LOCAL";
const std::string kTerminate = "\x81\xa3msg\xa9terminate";

// Runs a shell command and returns its standard output.
std::string Run(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n = 0;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kTimeout) {
    return testsupport::WaitUntil(condition, timeout, 30ms);
}

// One cell of the pane as tmux shows it: palette numbers, -1 for the default colour.
struct Cell {
    char ch = ' ';
    int fg = -1;
    int bg = -1;
    bool reverse = false;
    bool line = false;
};

// The pane's cells, read from capture-pane's escape sequences.
class Grid {
public:
    Grid(const std::string& captured, int columns, int rows)
        : columns_(columns), rows_(rows), cells_(static_cast<std::size_t>(columns * rows)) {
        Cell pen;
        int row = 0;
        int column = 0;
        for (std::size_t i = 0; i < captured.size() && row < rows; ++i) {
            const char c = captured[i];
            if (c == '\n') {
                ++row;
                column = 0;
            } else if (c == '\x0e') {
                pen.line = true;
            } else if (c == '\x0f') {
                pen.line = false;
            } else if (c == '\x1b' && i + 1 < captured.size() && captured[i + 1] == '[') {
                const std::size_t end = captured.find_first_of("ABCDEFGHJKSTfmhlr", i + 2);
                if (end == std::string::npos) break;
                if (captured[end] == 'm') Sgr(captured.substr(i + 2, end - i - 2), pen);
                i = end;
            } else if (c == '\x1b' && i + 2 < captured.size() && captured[i + 1] == '(') {
                pen.line = captured[i + 2] == '0';
                i += 2;
            } else if (column < columns_) {
                Cell cell = pen;
                cell.ch = c;
                cells_[static_cast<std::size_t>(row * columns_ + column)] = cell;
                ++column;
            }
        }
    }

    Cell At(int row, int column) const {
        if (row < 0 || row >= rows_ || column < 0 || column >= columns_) return {};
        return cells_[static_cast<std::size_t>(row * columns_ + column)];
    }
    std::string Text(int row, int column, int count) const {
        std::string text;
        for (int i = 0; i < count; ++i) text.push_back(At(row, column + i).ch);
        return text;
    }
    int Columns() const { return columns_; }
    int Rows() const { return rows_; }

private:
    static void Sgr(const std::string& params, Cell& pen) {
        std::vector<int> values;
        std::stringstream in(params);
        std::string item;
        while (std::getline(in, item, ';')) values.push_back(item.empty() ? 0 : std::stoi(item));
        if (values.empty()) values.push_back(0);
        for (std::size_t k = 0; k < values.size(); ++k) {
            const int v = values[k];
            if (v == 0) {
                const bool line = pen.line;
                pen = Cell{};
                pen.line = line;
            } else if (v == 7) {
                pen.reverse = true;
            } else if (v == 27) {
                pen.reverse = false;
            } else if (v >= 30 && v <= 37) {
                pen.fg = v - 30;
            } else if (v >= 40 && v <= 47) {
                pen.bg = v - 40;
            } else if (v >= 90 && v <= 97) {
                pen.fg = v - 90 + 8;
            } else if (v >= 100 && v <= 107) {
                pen.bg = v - 100 + 8;
            } else if (v == 39) {
                pen.fg = -1;
            } else if (v == 49) {
                pen.bg = -1;
            } else if ((v == 38 || v == 48) && k + 2 < values.size() && values[k + 1] == 5) {
                (v == 38 ? pen.fg : pen.bg) = values[k + 2];
                k += 2;
            }
        }
    }

    int columns_;
    int rows_;
    std::vector<Cell> cells_;
};

// The service in a tmux pane of its own server, in a temporary working folder with simulation images. The
// pane's shell records the exit status and `stty -a` after the service ends, then stays.
struct PaneOptions {
    int columns = 120;
    int rows = 35;
    std::optional<std::string> term = std::string("screen-256color");  // empty: TERM unset
};

class Console {
public:
    using Options = PaneOptions;

    explicit Console(Options options = Options{}) : options_(options) {
        folder_ = testsupport::MakeTempFolder("qor-console");
        const fs::path root(folder_);
        fs::create_directories(root / "PhotoCam");
        cv::imwrite((root / "PhotoCam" / "a.png").string(), Photo());
        fs::create_directories(root / "ProfileCams" / "set1");
        for (int i = 0; i < 2; ++i) cv::imwrite((root / "ProfileCams" / "set1" / (std::to_string(i) + ".png")).string(), Profile(i));

        // A port picked free can be taken by another process before the service binds it: pick again.
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (Launch()) break;
            Tmux("kill-server");
            fs::remove(root / "status");
            fs::remove(root / "stty");
        }
    }
    ~Console() {
        Tmux("kill-server");
        std::error_code error;
        fs::remove_all(folder_, error);
    }

    static cv::Mat Photo() {
        cv::Mat m(6, 8, CV_8UC3, cv::Scalar(30, 60, 90));
        m.at<cv::Vec3b>(2, 3) = cv::Vec3b(7, 8, 9);
        return m;
    }
    static cv::Mat Profile(int camera) {
        cv::Mat m(12, 16, CV_8UC1, cv::Scalar(20 + camera));
        m.at<uchar>(5, 5 + camera) = 250;
        return m;
    }

    // Starts the service in a new tmux server; false when it ended at once because its port was taken.
    bool Launch() {
        static std::atomic<int> counter{0};
        // The server's socket lives in the run's own folder, so nothing is left behind in /tmp/tmux-*.
        socket_ = folder_ + "/tmux-" + std::to_string(counter++);
        port_ = testsupport::FreeLoopbackPort();
        const std::string term = options_.term ? "TERM=" + Quote(*options_.term) + " " : "unset TERM; ";
        const std::string script = "trap : INT; cd " + Quote(folder_) + "; " + term + Quote(QOR_STD_PATH) + " -p " +
                                   std::to_string(port_) + "; echo $? > status; stty -a > stty; exec sleep 600";
        unsetenv("TMUX");
        Tmux("-f /dev/null new-session -d -x " + std::to_string(options_.columns) + " -y " +
             std::to_string(options_.rows) + " " + Quote("sh -c " + Quote(script)));
        WaitUntil([&] { return !File("status").empty() || Plain().find("[Logger]") != std::string::npos; });
        return File("status").empty() || Plain().find("Address already in use") == std::string::npos;
    }

    std::string Tmux(const std::string& args) const { return Run("tmux -S " + Quote(socket_) + " " + args + " 2>/dev/null"); }
    Grid Screen() const { return Grid(Tmux("capture-pane -p -e"), options_.columns, options_.rows); }
    std::string Plain() const { return Tmux("capture-pane -p"); }
    std::string Format(const std::string& format) const {
        std::string out = Tmux("display -p " + Quote(format));
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    bool WaitScreen(const std::function<bool(const Grid&)>& condition, std::chrono::milliseconds timeout = kTimeout) const {
        return WaitUntil([&] { return condition(Screen()); }, timeout);
    }
    // Sends one key and waits for its effect before the next key may go.
    bool Key(const std::string& key, const std::function<bool(const Grid&)>& effect) const {
        Tmux("send-keys " + key);
        return WaitScreen(effect);
    }

    // The same for a key that the step after an action may take without effect (an entered action takes
    // whatever key comes): sent again while its effect does not show.
    bool KeyAgain(const std::string& key, const std::function<bool(const Grid&)>& effect) const {
        for (int attempt = 0; attempt < 3; ++attempt) {
            Tmux("send-keys " + key);
            if (WaitScreen(effect, 3s)) return true;
        }
        return false;
    }

    std::string File(const std::string& name) const { return testsupport::ReadFile(folder_ + "/" + name); }
    bool Exists(const std::string& name) const { return fs::exists(fs::path(folder_) / name); }
    const std::string& Folder() const { return folder_; }
    std::uint16_t Port() const { return port_; }

    // The exit status once the service has ended.
    std::optional<int> Status() const {
        if (!WaitUntil([&] { return !File("status").empty(); })) return std::nullopt;
        WaitUntil([&] { return !File("stty").empty(); });
        return std::stoi(File("status"));
    }

    // After the end: the pane back on the normal screen, the cursor shown, echo and line editing on.
    void ExpectTerminalGivenBack() const {
        EXPECT_EQ(Format("#{alternate_on}"), "0");
        EXPECT_EQ(Format("#{cursor_flag}"), "1");
        std::stringstream in(File("stty"));
        std::vector<std::string> words;
        std::string word;
        while (in >> word) {
            while (!word.empty() && word.back() == ';') word.pop_back();
            words.push_back(word);
        }
        const auto has = [&](const std::string& w) { return std::find(words.begin(), words.end(), w) != words.end(); };
        EXPECT_TRUE(has("echo") && !has("-echo")) << File("stty");
        EXPECT_TRUE(has("icanon") && !has("-icanon")) << File("stty");
    }

private:
    Options options_;
    std::string folder_;
    std::string socket_;
    std::uint16_t port_ = 0;
};

// Predicates on the screen. Colours are those of the 256-colour table.
constexpr int kSelectedItem = 243;     // an entry under the cursor
constexpr int kMarkedSelected = 228;   // the chosen list entry under the cursor
constexpr int kMarkedItem = 58;        // the chosen list entry
constexpr int kPlainItem = 237;
constexpr int kMenuTitle = 235;        // the title of a menu not in use

auto TextAt(int row, int column, std::string text) {
    return [=](const Grid& g) { return g.Text(row, column, static_cast<int>(text.size())) == text; };
}
auto Background(int row, int column, int bg) {
    return [=](const Grid& g) { return g.At(row, column).bg == bg; };
}
// A button of the column is selected: its border drawn in the bright colour.
auto ButtonSelected(int row) {
    return [=](const Grid& g) { return g.At(row, 0).fg == 15; };
}
bool LogShows(const Grid& g, const std::string& text) {
    for (int row = 0; row < std::min(g.Rows(), 29); ++row) {
        if (g.Text(row, 13, g.Columns() - 13).find(text) != std::string::npos) return true;
    }
    return false;
}

bool SamePng(const std::string& path, const cv::Mat& expected) {
    const cv::Mat got = cv::imread(path, cv::IMREAD_UNCHANGED);
    return got.size() == expected.size() && got.type() == expected.type() && cv::norm(got, expected, cv::NORM_INF) == 0;
}

}  // namespace

TEST(ConsoleInTmux, StartUpLayoutBannerAndCtrlC) {
    Console console;
    ASSERT_TRUE(console.WaitScreen(TextAt(29, 0, kBanner))) << console.Plain();
    const Grid g = console.Screen();
    EXPECT_EQ(g.Text(0, 1, 8), "[Logger]");
    EXPECT_TRUE(g.At(0, 0).line);
    EXPECT_EQ(g.Text(4, 1, 10), "[PhotoCam]");
    EXPECT_EQ(g.Text(8, 1, 10), "[Frontend]");
    EXPECT_EQ(g.Text(12, 1, 9), "[Control]");
    EXPECT_EQ(g.Text(16, 1, 11), "[ProfiCams]");
    // The hub thread logs its first event after the console has drawn its first screen.
    EXPECT_TRUE(console.WaitScreen(TextAt(0, 13, "0   "))) << console.Plain();
    // Statuses arrive with the first status poll: no camera and no controller here.
    EXPECT_TRUE(console.WaitScreen(TextAt(5, 3, "Disconn"))) << console.Plain();
    EXPECT_TRUE(console.WaitScreen([](const Grid& s) { return LogShows(s, ">>>> SCROLLING <<<<"); }));

    console.Tmux("send-keys C-c");
    EXPECT_EQ(console.Status(), 0);
    console.ExpectTerminalGivenBack();
    EXPECT_EQ(console.Plain().find("[FATAL]"), std::string::npos);
}

TEST(ConsoleInTmux, PhotoSimulationGrabAndFakeError) {
    Console console;
    ASSERT_TRUE(console.WaitScreen(TextAt(29, 0, kBanner))) << console.Plain();
    // To the photo camera's list and its image.
    ASSERT_TRUE(console.Key("Down", TextAt(10, 18, "[Device Menu]")));
    ASSERT_TRUE(console.Key("Right", Background(11, 18, kSelectedItem)));
    ASSERT_TRUE(console.Key("Right", Background(11, 34, kMarkedSelected)));
    ASSERT_TRUE(console.Key("Down", Background(13, 34, kSelectedItem)));
    EXPECT_EQ(console.Screen().Text(13, 34, 5), "a.png");
    ASSERT_TRUE(console.Key("Enter", Background(13, 34, kMarkedSelected)));
    // Grab from the operations menu.
    ASSERT_TRUE(console.Key("Left", Background(13, 34, kMarkedItem)));
    ASSERT_TRUE(console.Key("Down", TextAt(10, 34, "[Operations]")));
    ASSERT_TRUE(console.Key("Right", Background(11, 34, kSelectedItem)));
    EXPECT_EQ(console.Screen().Text(11, 34, 6), " Grab ");
    console.Tmux("send-keys Enter");
    ASSERT_TRUE(WaitUntil([&] { return console.Exists("PhotoCam/Grabbed_0.png"); }));
    EXPECT_TRUE(SamePng(console.Folder() + "/PhotoCam/Grabbed_0.png", Console::Photo()));

    // "FAKE ERROR": the next grab fails with "Fake Error" and writes nothing.
    ASSERT_TRUE(console.Key("Left", Background(11, 34, kPlainItem)));
    ASSERT_TRUE(console.Key("Up", Background(11, 18, kSelectedItem)));
    ASSERT_TRUE(console.Key("Right", Background(13, 34, kMarkedSelected)));
    ASSERT_TRUE(console.Key("Down", Background(14, 34, kSelectedItem)));
    EXPECT_EQ(console.Screen().Text(14, 34, 10), "FAKE ERROR");
    ASSERT_TRUE(console.Key("Enter", Background(14, 34, kMarkedSelected)));
    ASSERT_TRUE(console.Key("Left", Background(14, 34, kMarkedItem)));
    ASSERT_TRUE(console.Key("Left", Background(11, 18, kPlainItem)));
    // A failed grab shows only in the log, which the menus hide, so nothing on the screen tells when the
    // console has taken the Enter; a key typed before that replaces it. The next key waits a few console
    // steps (100 ms each), and the grab is tried again until the log shows its error.
    bool failed = false;
    for (int attempt = 0; attempt < 4 && !failed; ++attempt) {
        ASSERT_TRUE(console.Key("Right", Background(11, 18, kSelectedItem)));
        ASSERT_TRUE(console.Key("Down", Background(12, 18, kSelectedItem)));
        ASSERT_TRUE(console.Key("Right", Background(11, 34, kSelectedItem)));
        console.Tmux("send-keys Enter");
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(console.KeyAgain("Left", Background(11, 34, kPlainItem)));
        ASSERT_TRUE(console.Key("Left", Background(10, 19, kMenuTitle)));
        ASSERT_TRUE(console.Key("Up", ButtonSelected(0))) << console.Tmux("capture-pane -p -e");
        failed = console.WaitScreen([](const Grid& g) { return LogShows(g, "PhotoCamGr | ") && LogShows(g, "Fake Error"); }, 3s);
        if (!failed) {
            ASSERT_TRUE(console.Key("Down", ButtonSelected(4)));
        }
    }
    EXPECT_TRUE(failed) << console.Plain();
    const Grid g = console.Screen();
    EXPECT_TRUE(LogShows(g, "[Info    ] PhotoCamSi | "));
    EXPECT_TRUE(LogShows(g, "[Info    ] PhotoCamGr | "));
    EXPECT_FALSE(console.Exists("PhotoCam/Grabbed_1.png"));

    console.Tmux("send-keys C-c");
    EXPECT_EQ(console.Status(), 0);
    console.ExpectTerminalGivenBack();
}

TEST(ConsoleInTmux, DummyControllerProfileSetAndProfileGrab) {
    Console console;
    ASSERT_TRUE(console.WaitScreen(TextAt(29, 0, kBanner))) << console.Plain();
    // The controller's list: "dummy".
    ASSERT_TRUE(console.Key("Down", ButtonSelected(4)));
    ASSERT_TRUE(console.Key("Down", ButtonSelected(8)));
    ASSERT_TRUE(console.Key("Down", ButtonSelected(12)));
    ASSERT_TRUE(console.Key("Right", Background(11, 18, kSelectedItem)));
    ASSERT_TRUE(console.Key("Right", Background(11, 34, kMarkedSelected)));
    ASSERT_TRUE(console.Key("Down", Background(13, 34, kSelectedItem)));
    EXPECT_EQ(console.Screen().Text(13, 34, 5), "dummy");
    ASSERT_TRUE(console.Key("Enter", Background(13, 34, kMarkedSelected)));
    ASSERT_TRUE(console.Key("Left", Background(13, 34, kMarkedItem)));
    ASSERT_TRUE(console.Key("Left", Background(11, 18, kPlainItem)));
    // The profile cameras' set.
    ASSERT_TRUE(console.Key("Down", ButtonSelected(16)));
    ASSERT_TRUE(console.Key("Right", Background(11, 18, kSelectedItem)));
    ASSERT_TRUE(console.Key("Right", Background(11, 34, kMarkedSelected)));
    ASSERT_TRUE(console.Key("Down", Background(13, 34, kSelectedItem)));
    EXPECT_EQ(console.Screen().Text(13, 34, 4), "set1");
    ASSERT_TRUE(console.Key("Enter", Background(13, 34, kMarkedSelected)));
    // The button shows the simulation from the next status poll on.
    EXPECT_TRUE(console.WaitScreen([](const Grid& g) { return g.Text(17, 2, 9) == "Simulated" && g.Text(18, 4, 4) == "set1"; }))
        << console.Plain();
    EXPECT_EQ(console.Screen().At(17, 2).fg, 226);
    // A profile grab: lasers on through the dummy controller, one image per camera.
    ASSERT_TRUE(console.Key("Left", Background(13, 34, kMarkedItem)));
    ASSERT_TRUE(console.Key("Down", TextAt(10, 34, "[Operations]")));
    ASSERT_TRUE(console.Key("Right", Background(11, 34, kSelectedItem)));
    console.Tmux("send-keys Enter");
    ASSERT_TRUE(WaitUntil([&] { return console.Exists("ProfileCams/Grabbed_0/1.png"); }));
    EXPECT_TRUE(SamePng(console.Folder() + "/ProfileCams/Grabbed_0/0.png", Console::Profile(0)));
    EXPECT_TRUE(SamePng(console.Folder() + "/ProfileCams/Grabbed_0/1.png", Console::Profile(1)));

    console.Tmux("send-keys C-c");
    EXPECT_EQ(console.Status(), 0);
    console.ExpectTerminalGivenBack();
}

TEST(ConsoleInTmux, ClientConnectsAndTerminates) {
    Console console;
    ASSERT_TRUE(console.WaitScreen(TextAt(29, 0, kBanner))) << console.Plain();
    LoopbackClient client(console.Port());
    EXPECT_TRUE(console.WaitScreen(TextAt(9, 2, "Connected"))) << console.Plain();
    EXPECT_EQ(console.Screen().At(9, 2).fg, 46);
    ASSERT_TRUE(client.SendFrame(kTerminate));
    EXPECT_TRUE(client.ReadFrame(kTimeout).has_value());
    EXPECT_EQ(console.Status(), 0);
    console.ExpectTerminalGivenBack();
}

TEST(ConsoleInTmux, UnknownTerminalTypeEndsStartUpWithOneFatalLine) {
    for (const std::optional<std::string>& term : {std::optional<std::string>("nosuchterm"), std::optional<std::string>()}) {
        SCOPED_TRACE(term.value_or("(unset)"));
        Console::Options options;
        options.term = term;
        Console console(options);
        EXPECT_EQ(console.Status(), 1);
        std::stringstream lines(console.Plain());
        std::string line;
        std::vector<std::string> fatal;
        while (std::getline(lines, line)) {
            if (line.rfind("[FATAL] ", 0) == 0) fatal.push_back(line);
        }
        // The pane's capture drops trailing blanks.
        std::string expected = "[FATAL] Error opening terminal: " + term.value_or("");
        while (expected.back() == ' ') expected.pop_back();
        EXPECT_EQ(fatal, std::vector<std::string>{expected});
        console.ExpectTerminalGivenBack();
    }
}

TEST(ConsoleInTmux, EightColourTerminalDrawsNoTextInItsBackgroundColour) {
    Console::Options options;
    options.term = "xterm";
    Console console(options);
    ASSERT_TRUE(console.WaitScreen(TextAt(29, 0, kBanner))) << console.Plain();
    ASSERT_TRUE(console.WaitScreen(TextAt(5, 3, "Disconn")));
    ASSERT_TRUE(console.Key("Down", TextAt(10, 18, "[Device Menu]")));
    ASSERT_TRUE(console.Key("Right", [](const Grid& g) { return g.At(11, 18).reverse; }));
    ASSERT_TRUE(console.Key("Right", [](const Grid& g) { return g.At(11, 34).reverse; }));
    const Grid g = console.Screen();
    for (int row = 0; row < g.Rows(); ++row) {
        for (int column = 0; column < g.Columns(); ++column) {
            const Cell c = g.At(row, column);
            if (c.ch == ' ' && !c.reverse) continue;
            const int fg = c.reverse ? c.bg : c.fg;
            const int bg = c.reverse ? c.fg : c.bg;
            EXPECT_FALSE(fg == bg && fg != -1) << "row " << row << " column " << column << " '" << c.ch << "'";
        }
    }
    EXPECT_TRUE(g.At(4, 0).reverse);  // the selected button
    console.Tmux("send-keys C-c");
    EXPECT_EQ(console.Status(), 0);
    console.ExpectTerminalGivenBack();
}

TEST(ConsoleInTmux, NarrowPaneClientNameWithANewlineStaysOnItsRow) {
    Console::Options options;
    options.columns = 80;
    options.rows = 24;
    Console console(options);
    ASSERT_TRUE(console.WaitScreen(TextAt(0, 1, "[Logger]"))) << console.Plain();
    LoopbackClient client(console.Port());
    const std::string name = "a\n" + std::string(300, 'b');
    std::string request = "\x81\xa3msg\xda";
    request.push_back(static_cast<char>(name.size() >> 8));
    request.push_back(static_cast<char>(name.size() & 0xff));
    request += name;
    ASSERT_TRUE(client.SendFrame(request));
    int eventRow = -1;
    ASSERT_TRUE(console.WaitScreen([&](const Grid& g) {
        for (int row = 0; row < g.Rows(); ++row) {
            if (g.Text(row, 51, 18) == "NotRecognizedMsg  ") eventRow = row;
        }
        return eventRow >= 0;
    })) << console.Plain();
    const Grid g = console.Screen();
    EXPECT_EQ(g.Text(eventRow, 69, 11), "a?bbbbbbbbb");
    // Columns 0 to 12 belong to the buttons and the gap beside them: nothing of the message ran on there.
    for (int row = 0; row < g.Rows(); ++row) {
        EXPECT_EQ(g.At(row, 12).ch, ' ') << "row " << row;
        if (row >= 20) {
            EXPECT_EQ(g.Text(row, 0, 13), std::string(13, ' ')) << "row " << row;
        }
    }
    ASSERT_TRUE(client.SendFrame(kTerminate));
    EXPECT_EQ(console.Status(), 0);
    console.ExpectTerminalGivenBack();
}
