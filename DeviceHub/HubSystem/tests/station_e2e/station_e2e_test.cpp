// The whole station through the service binary, nothing in-process: the service runs in a tmux pane over a
// working folder of rendered images; an operator's keys switch the photo camera, the profile cameras and the
// controller into simulation; a frontend on loopback sends all fourteen commands and checks every reply and
// image record against the rendered truth; "terminate" ends the run with status 0 and the terminal restored.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "frontend_wire.h"
#include "station_scene.h"
#include "testsupport/child_process.h"
#include "testsupport/tmux_pane.h"

namespace fs = std::filesystem;
using station_e2e::At;
using station_e2e::FrontendLink;
using station_e2e::KeysOf;
using station_e2e::MsgPack;
using station_e2e::Reply;
using station_e2e::Request;
using station_e2e::Scene;
using testsupport::CellStyle;
using testsupport::PaneSnapshot;
using testsupport::TmuxPane;
using namespace std::chrono_literals;

namespace {

// The pane: room for the console's 30 rows and its log columns.
constexpr int kColumns = 120;
constexpr int kRows = 40;

// The console's layout: main-panel button i has its title on row 4 i from column 1; a device's menu box
// stands at row 10, column 17, and the list of the selected menu entry beside it from column 33, its
// entries from column 34: "* LIVE *" on row 11, the title line on row 12, the names from row 13.
constexpr int kMenuRow = 10;
constexpr int kEntryColumn = 34;
constexpr int kLiveRow = 11;
constexpr int kFirstNameRow = 13;
constexpr int kLogColumn = 13;
constexpr int kLogRows = 29;
const std::string kBanner = "BuildType: RELEASE | Version: 0.2.5 | HostMode: LOCAL";

// Buttons of the main panel, top down.
enum Button { kLogger = 0, kPhotoCam = 1, kFrontend = 2, kControl = 3, kProfiCams = 4 };

// Colours (foreground, background) of a list entry in its four states, and of a selected button's title.
const CellStyle kEntryHighlighted{15, 243};
const CellStyle kEntryMarked{14, 58};
const CellStyle kEntryHighlightedMarked{100, 228};
const CellStyle kTitleHighlighted{15, 16};

const std::vector<std::string> kReplyKeys{"data", "msg", "result"};
const std::vector<std::string> kImageReplyKeys{"data", "img", "msg", "result"};
const std::vector<std::string> kErrorKeys{"msg", "result"};

std::string Trim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// One log row's text from the type on: the type's label and the source, each cut and padded, then the message.
std::string LogRow(const std::string& type, const std::string& source, const std::string& message) {
    std::string label = type.substr(0, 8);
    label.resize(8, ' ');
    std::string cut = source.substr(0, 10);
    cut.resize(10, ' ');
    return "[" + label + "] " + cut + " | " + message;
}

// An operator at the console: one key at a time, each followed by a wait for what it changes on the screen.
class Operator {
public:
    explicit Operator(const TmuxPane& pane) : pane_(pane) {}

    ::testing::AssertionResult Press(const std::string& key, const std::function<bool(const PaneSnapshot&)>& effect,
                                     const std::string& what) {
        if (!pane_.SendKey(key)) return ::testing::AssertionFailure() << "tmux refused the key " << key;
        if (pane_.WaitFor(effect, 10s)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "after " << key << ": " << what << " never showed; the screen:\n"
                                             << pane_.Capture().Dump();
    }

    // Moves the main panel's selection to `target`, one button per key.
    ::testing::AssertionResult SelectButton(int target) {
        while (button_ != target) {
            const bool down = target > button_;
            button_ += down ? 1 : -1;
            const int b = button_;
            auto shown = Press(down ? "Down" : "Up", [b](const PaneSnapshot& s) {
                if (s.Style(4 * b, 1) != kTitleHighlighted) return false;
                const bool menu = s.Text(kMenuRow, 18, 13) == "[Device Menu]";
                return b == kLogger || b == kFrontend ? !menu : menu;
            }, "the selection of button " + std::to_string(b));
            if (!shown) return shown;
        }
        return ::testing::AssertionSuccess();
    }

    // From the root: Right enters the device's menu (its first entry's list shows beside it), Right enters
    // that list at its last choice. Reads the list's names.
    ::testing::AssertionResult OpenList() {
        auto shown = Press("Right", [](const PaneSnapshot& s) {
            return s.Text(kMenuRow, kEntryColumn, 6) == "[Mode]" && s.Text(kLiveRow, kEntryColumn, 8) == "* LIVE *";
        }, "the simulation list beside the menu");
        if (!shown) return shown;
        const PaneSnapshot snap = pane_.Capture();
        names_.clear();
        for (int row = kFirstNameRow; snap.Text(row, kEntryColumn - 1, 1) == "x"; ++row) {
            names_.push_back(Trim(snap.Text(row, kEntryColumn, 13)));
        }
        const int row = RowOf(Marked());
        return Press("Right", [row](const PaneSnapshot& s) {
            return s.Style(row, kEntryColumn) == kEntryHighlightedMarked;
        }, "the list entered at its last choice");
    }

    // In an entered list: moves to `name`, one entry per key, and chooses it with Enter.
    ::testing::AssertionResult Choose(const std::string& name) {
        const auto it = std::find(names_.begin(), names_.end(), name);
        if (it == names_.end()) return ::testing::AssertionFailure() << name << " is not in the list";
        const int target = static_cast<int>(it - names_.begin());
        if (target == Marked()) return ::testing::AssertionFailure() << name << " is already chosen";
        int at = Marked();
        while (at != target) {
            const bool down = target > at;
            at += down ? 1 : -1;
            const int row = RowOf(at);
            const CellStyle want = at == Marked() ? kEntryHighlightedMarked : kEntryHighlighted;
            auto moved = Press(down ? "Down" : "Up", [row, want](const PaneSnapshot& s) {
                return s.Style(row, kEntryColumn) == want;
            }, "the highlight on row " + std::to_string(row));
            if (!moved) return moved;
        }
        const int row = RowOf(target);
        auto chosen = Press("Enter", [row](const PaneSnapshot& s) {
            return s.Style(row, kEntryColumn) == kEntryHighlightedMarked;
        }, name + " marked as chosen");
        if (chosen) marked_[button_] = target;
        return chosen;
    }

    // Left out of the list (its choice stays marked), Left out of the menu (the list goes).
    ::testing::AssertionResult LeaveToRoot() {
        const int row = RowOf(Marked());
        auto left = Press("Left", [row](const PaneSnapshot& s) {
            return s.Style(row, kEntryColumn) == kEntryMarked;
        }, "the list left with its choice marked");
        if (!left) return left;
        return Press("Left", [](const PaneSnapshot& s) {
            return s.Text(kMenuRow, kEntryColumn, 6) != "[Mode]";
        }, "the menu left");
    }

    // Waits until the log view (the logger button selected) shows a row of `type` ("Info", "Error") from
    // `source` with `message`.
    ::testing::AssertionResult WaitLog(const std::string& source, const std::string& message,
                                       const std::string& type = "Info") {
        const std::string row = LogRow(type, source, message);
        if (pane_.WaitFor([&](const PaneSnapshot& s) {
                for (int r = 0; r < kLogRows; ++r) {
                    if (s.Text(r, kLogColumn, 120).find(row) != std::string::npos) return true;
                }
                return false;
            }, 15s)) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "no log row \"" << row << "\"; the screen:\n" << pane_.Capture().Dump();
    }

    const std::vector<std::string>& Names() const { return names_; }

private:
    int Marked() const {
        const auto it = marked_.find(button_);
        return it == marked_.end() ? -1 : it->second;
    }
    static int RowOf(int position) { return position < 0 ? kLiveRow : kFirstNameRow + position; }

    const TmuxPane& pane_;
    int button_ = kLogger;
    std::map<int, int> marked_;  // each device's chosen list position; -1 "* LIVE *"
    std::vector<std::string> names_;
};

// One run of the service in a tmux pane, in a working folder holding the rendered scene. The pane's shell
// records the terminal's settings before and after the run and the service's exit status.
class StationRun {
public:
    // `withScene`: the working folder holds the rendered scene; otherwise it is empty.
    explicit StationRun(bool withScene = true) : folder_(testsupport::MakeTempFolder("qor-e2e")) {
        if (withScene) scene_ = station_e2e::WriteScene(folder_);
    }
    ~StationRun() {
        pane_.reset();
        fs::remove_all(folder_);
    }

    // Starts the service on a free port; a port taken by someone else before the service bound it is
    // picked again.
    ::testing::AssertionResult Start() {
        for (int attempt = 0; attempt < 5; ++attempt) {
            port_ = testsupport::FreeLoopbackPort();
            fs::remove(Path("exit.txt"));
            const std::string socket = Path("tmux-" + std::to_string(attempt) + ".sock");
            const std::string command = "cd '" + folder_ + "' && stty -a > stty_before.txt; TERM=tmux-256color '" +
                                        std::string(QOR_STD_PATH) + "' -p " + std::to_string(port_) +
                                        " 2> stderr.txt; echo $? > exit.tmp; stty -a > stty_after.txt; "
                                        "mv exit.tmp exit.txt; exec sleep 3600";
            pane_ = std::make_unique<TmuxPane>(socket, kColumns, kRows, command);
            const auto end = std::chrono::steady_clock::now() + 20s;
            while (std::chrono::steady_clock::now() < end) {
                if (testsupport::LoopbackPortListening(port_)) return ::testing::AssertionSuccess();
                if (ExitStatus()) break;
                std::this_thread::sleep_for(10ms);
            }
            const std::string err = testsupport::ReadFile(Path("stderr.txt"));
            if (err.find("Address already in use") == std::string::npos) {
                return ::testing::AssertionFailure() << "the service did not listen; its error output: " << err
                                                     << "\nthe screen:\n" << pane_->Capture().Dump();
            }
        }
        return ::testing::AssertionFailure() << "no free port could be bound";
    }

    // The service's exit status once the pane's shell has recorded it.
    std::optional<std::string> ExitStatus() const {
        if (!fs::exists(Path("exit.txt"))) return std::nullopt;
        const std::string text = testsupport::ReadFile(Path("exit.txt"));
        return text.substr(0, text.find('\n'));
    }
    std::optional<std::string> WaitExit(std::chrono::milliseconds timeout) const {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (auto status = ExitStatus()) return status;
            if (std::chrono::steady_clock::now() > end) return std::nullopt;
            std::this_thread::sleep_for(20ms);
        }
    }

    std::string Path(const std::string& name) const { return folder_ + "/" + name; }
    std::uint16_t Port() const { return port_; }
    TmuxPane& Pane() { return *pane_; }
    const Scene& World() const { return scene_; }

private:
    std::string folder_;
    Scene scene_;
    std::uint16_t port_ = 0;
    std::unique_ptr<TmuxPane> pane_;
};

// A reply that came, with the command's identifier, and whose bytes are the canonical encoding of its map:
// keys in byte order at every level and float widths as sent.
::testing::AssertionResult WellFormed(const std::optional<Reply>& reply, const std::string& command) {
    if (!reply) return ::testing::AssertionFailure() << "no reply to " << command;
    if ((*reply)["msg"].string_value() != command) {
        return ::testing::AssertionFailure() << "reply names " << (*reply)["msg"].string_value();
    }
    if (reply->map.dump() != reply->payload) {
        return ::testing::AssertionFailure() << "the reply to " << command << " is not in canonical form";
    }
    return ::testing::AssertionSuccess();
}

// A successful reply: exactly the keys "data", "msg", "result" (and "img" when images follow), an empty
// result, and as many records as "img" announces.
::testing::AssertionResult Succeeded(const std::optional<Reply>& reply, const std::string& command,
                                     std::size_t images) {
    if (auto formed = WellFormed(reply, command); !formed) return formed;
    if (reply->Result() != "") return ::testing::AssertionFailure() << command << " failed: " << reply->Result();
    const auto keys = reply->Keys();
    if (keys != (images ? kImageReplyKeys : kReplyKeys)) {
        return ::testing::AssertionFailure() << command << " replied with " << ::testing::PrintToString(keys);
    }
    if (images && (*reply)["img"].int32_value() != static_cast<int>(images)) {
        return ::testing::AssertionFailure() << command << " announced " << (*reply)["img"].int32_value()
                                             << " images";
    }
    if (reply->images.size() != images || !reply->Data().is_object()) {
        return ::testing::AssertionFailure() << command << " sent " << reply->images.size() << " images";
    }
    return ::testing::AssertionSuccess();
}

MsgPack CameraMap(int height, int width, const std::string& model, const std::string& serial, bool usb3) {
    return MsgPack::object{{"img_height", height},     {"img_width", width},         {"model", model},
                           {"resolution_ppmm", 1.0f},  {"serial_number", serial},    {"usb3_support", usb3}};
}

double Area(const MsgPack& contour) {
    const auto points = station_e2e::ToPoints(contour);
    return points.empty() ? 0.0 : cv::contourArea(points);
}

MsgPack PhotoRequest(bool contours, bool colorCorrection) {
    return Request("get_photo_data", {{"decimateFactor", 1},
                                      {"threshold", 0.5f},
                                      {"reqNestedContour", contours},
                                      {"reqItemContour", contours},
                                      {"ContourColorExtraction", false},
                                      {"smooth", 0.0f},
                                      {"colorCorrection", colorCorrection},
                                      {"oneShot", false}});
}

// True when `word` stands in `text` as a word of its own (stty lists "-echo" for echo off).
bool WordIn(const std::string& text, const std::string& word) {
    std::string spaced = " ";
    for (char c : text) spaced += (c == '\n' || c == ';') ? ' ' : c;
    return (spaced + " ").find(" " + word + " ") != std::string::npos;
}

// The run has ended with status 0 and nothing on the error stream; the pane is off the alternate screen and
// the terminal's settings are those from before the run (echo and line editing back).
void ExpectEndedInOrder(StationRun& run) {
    EXPECT_EQ(run.WaitExit(20s), "0");
    EXPECT_EQ(run.Pane().Format("#{alternate_on}"), "0");
    const std::string before = testsupport::ReadFile(run.Path("stty_before.txt"));
    const std::string after = testsupport::ReadFile(run.Path("stty_after.txt"));
    EXPECT_TRUE(WordIn(after, "echo")) << after;
    EXPECT_TRUE(WordIn(after, "icanon")) << after;
    EXPECT_EQ(after, before);
    EXPECT_EQ(testsupport::ReadFile(run.Path("stderr.txt")), "");
}

TEST(StationEndToEnd, AnOperatorAndAFrontendDriveTheWholeStation) {
    StationRun run;
    ASSERT_TRUE(run.Start());
    TmuxPane& pane = run.Pane();
    const Scene& world = run.World();
    Operator op(pane);

    // The console is up: the banner, the five buttons, the log; the screen is the alternate one.
    ASSERT_TRUE(pane.WaitFor([](const PaneSnapshot& s) {
        return s.Text(29, 0, static_cast<int>(kBanner.size())) == kBanner && s.Text(0, 1, 8) == "[Logger]" &&
               s.Text(16, 1, 11) == "[ProfiCams]" && s.Style(0, 1) == kTitleHighlighted;
    })) << pane.Capture().Dump();
    EXPECT_EQ(pane.Format("#{alternate_on}"), "1");

    // --- The operator switches the three devices into simulation, checking each task in the log.
    ASSERT_TRUE(op.SelectButton(kPhotoCam));
    ASSERT_TRUE(op.OpenList());
    auto photoNames = op.Names();
    ASSERT_EQ(photoNames.size(), 4U);
    EXPECT_EQ(photoNames.back(), "FAKE ERROR");
    std::sort(photoNames.begin(), photoNames.end() - 1);
    EXPECT_EQ(photoNames, (std::vector<std::string>{"chart.png", "dome.png", "item.png", "FAKE ERROR"}));
    ASSERT_TRUE(op.Choose("item.png"));
    ASSERT_TRUE(op.LeaveToRoot());
    ASSERT_TRUE(op.SelectButton(kLogger));
    ASSERT_TRUE(op.WaitLog("PhotoCamSim", ""));

    ASSERT_TRUE(op.SelectButton(kControl));
    ASSERT_TRUE(op.OpenList());
    EXPECT_EQ(op.Names(), std::vector<std::string>{"dummy"});
    ASSERT_TRUE(op.Choose("dummy"));
    ASSERT_TRUE(op.LeaveToRoot());
    ASSERT_TRUE(op.SelectButton(kLogger));
    ASSERT_TRUE(op.WaitLog("ControllerSim", ""));

    ASSERT_TRUE(op.SelectButton(kProfiCams));
    ASSERT_TRUE(op.OpenList());
    auto sets = op.Names();
    std::sort(sets.begin(), sets.end());
    EXPECT_EQ(sets, (std::vector<std::string>{"laser", "pins"}));
    ASSERT_TRUE(op.Choose("pins"));
    ASSERT_TRUE(op.LeaveToRoot());
    ASSERT_TRUE(op.SelectButton(kLogger));
    ASSERT_TRUE(op.WaitLog("ProfileCamsSim", ""));
    // Only the profile cameras' simulation shows in the published statuses.
    EXPECT_TRUE(pane.WaitFor([](const PaneSnapshot& s) {
        return s.Text(17, 0, 12).find("Simulated") != std::string::npos &&
               s.Text(18, 0, 12).find("pins") != std::string::npos;
    }, 15s)) << pane.Capture().Dump();

    // --- The frontend: its first request is read at the status poll after it connects.
    FrontendLink link(run.Port());

    auto reply = link.Call(Request("get_status"));
    ASSERT_TRUE(Succeeded(reply, "get_status", 0));
    EXPECT_EQ(reply->Data().dump(),
              MsgPack(MsgPack::object{{"controller", true}, {"photo", true}, {"profile", true}}).dump());
    EXPECT_TRUE(op.WaitLog("GetStatus", "PhotoCam:|0ProfCam0:0|163ProfCam1:0|163|111"));

    reply = link.Call(Request("get_device_info"));
    ASSERT_TRUE(Succeeded(reply, "get_device_info", 0));
    const MsgPack profileCam = CameraMap(1200, 1920, "SimCamera", "0", true);
    const MsgPack info = MsgPack::object{
        {"capabilities", MsgPack::object{{"high_contrast", false}}},
        {"components", MsgPack::object{{"photo_cam", CameraMap(0, 0, "", "", false)},
                                       {"profile0_cam", profileCam},
                                       {"profile1_cam", profileCam},
                                       {"ps_light", MsgPack::object{{"count", 6}}}}}};
    EXPECT_EQ(reply->Data().dump(), info.dump()) << "keys " << ::testing::PrintToString(KeysOf(At(reply->Data(), "components")));

    // The switches answer with empty data.
    const MsgPack switches[] = {
        Request("set_lamp", {{"state", true}}),
        Request("set_exp_gain", {{"TopExp", 0.4f}, {"BotExp", 0.6f}, {"PhotoExp", 0.5f}, {"GammaCorrection", 1.0f}}),
        Request("set_wb"),
        Request("set_ringlight", {{"ring_light", 3}}),
    };
    for (const auto& request : switches) {
        const std::string command = At(request, "msg").string_value();
        reply = link.Call(request);
        ASSERT_TRUE(Succeeded(reply, command, 0));
        EXPECT_TRUE(reply->Data().object_items().empty()) << command;
    }
    EXPECT_TRUE(op.WaitLog("SetLamp", "State : ON"));

    // Refused requests get no reply and leave the link as it was: the next frame is the next command's.
    ASSERT_TRUE(link.Send(Request("set_lamp")));
    ASSERT_TRUE(link.Send(Request("SET_LAMP", {{"state", true}})));
    reply = link.Call(Request("set_wb"));
    ASSERT_TRUE(Succeeded(reply, "set_wb", 0));
    EXPECT_TRUE(op.WaitLog("Frontend", "Missing required bool key: state", "Error"));
    EXPECT_TRUE(op.WaitLog("Frontend", "NotRecognizedMsg  SET_LAMP", "Error"));

    // Pin points of both cameras, then the calibration made from them.
    MsgPack::array pins;
    for (const int k : {0, 1}) {
        SCOPED_TRACE(::testing::Message() << "camera " << k);
        reply = link.Call(Request("get_pin_points", {{"camI", k}, {"high_contrast", false}}));
        ASSERT_TRUE(Succeeded(reply, "get_pin_points", 1));
        EXPECT_EQ(KeysOf(reply->Data()), (std::vector<std::string>{"pedal", "pin_points"}));
        EXPECT_EQ(At(reply->Data(), "pedal").dump(), MsgPack(false).dump());
        EXPECT_TRUE(reply->images[0].Same(world.pins[k]));
        const auto found = station_e2e::ToPoints(At(reply->Data(), "pin_points"));
        const auto expected = station_e2e::ProjectedPins(k);
        ASSERT_EQ(found.size(), 9U);
        for (std::size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(At(At(reply->Data(), "pin_points").array_items()[i], "x").type(), MsgPack::FLOAT32);
            EXPECT_LE(cv::norm(cv::Point2d(found[i]) - expected[i]), 0.5) << "pin " << i + 1;
            if (i > 0) {
                EXPECT_LT(found[i - 1].x, found[i].x) << "pins sorted by x";
            }
        }
        pins.push_back(station_e2e::PointsMsg(found));
    }
    reply = link.Call(Request("set_calibration", {{"pin_points", pins}}));
    ASSERT_TRUE(Succeeded(reply, "set_calibration", 0));
    EXPECT_TRUE(reply->Data().object_items().empty());

    // The operator puts the laser lines in front of the cameras; the profile comes out in millimetres.
    ASSERT_TRUE(op.SelectButton(kProfiCams));
    ASSERT_TRUE(op.OpenList());
    ASSERT_TRUE(op.Choose("laser"));
    ASSERT_TRUE(op.LeaveToRoot());
    reply = link.Call(Request("get_profile_data", {{"reqImages", true},
                                                   {"reqRasterPoints", true},
                                                   {"reqProfilePoints", true},
                                                   {"reqWorldPoints", true},
                                                   {"sensitivity", 0.5f},
                                                   {"smooth", 0.0f},
                                                   {"fragment_filter", false},
                                                   {"high_contrast", false}}));
    ASSERT_TRUE(Succeeded(reply, "get_profile_data", 2));
    EXPECT_EQ(KeysOf(reply->Data()),
              (std::vector<std::string>{"pedal", "profile_points", "raster_points", "world_points"}));
    EXPECT_TRUE(reply->images[0].Same(world.lasers[0]));  // camera order
    EXPECT_TRUE(reply->images[1].Same(world.lasers[1]));
    {
        const MsgPack& data = reply->Data();
        ASSERT_EQ(At(data, "world_points").array_items().size(), 2U);
        ASSERT_EQ(At(data, "raster_points").array_items().size(), 2U);
        std::vector<cv::Point2f> worldPoints[2];
        for (const int k : {0, 1}) {
            SCOPED_TRACE(::testing::Message() << "camera " << k);
            worldPoints[k] = station_e2e::ToPoints(At(data, "world_points").array_items()[static_cast<std::size_t>(k)]);
            const auto raster = station_e2e::ToPoints(At(data, "raster_points").array_items()[static_cast<std::size_t>(k)]);
            ASSERT_GT(worldPoints[k].size(), 1000U);
            EXPECT_EQ(worldPoints[k].size(), raster.size());
            double worst = 0;
            for (const auto& p : worldPoints[k]) worst = std::max(worst, std::abs(p.y - station_e2e::TrueProfile(p.x)));
            EXPECT_LT(worst, 0.3);  // the vertical distance bounds the distance to the profile
        }
        const auto closed = station_e2e::ToPoints(At(data, "profile_points"));
        ASSERT_EQ(closed.size(), worldPoints[0].size() + worldPoints[1].size() + 1);
        EXPECT_EQ(closed.front(), worldPoints[0].front());
        EXPECT_EQ(closed[worldPoints[0].size()], worldPoints[1].back());  // the second camera's points run back
        EXPECT_EQ(closed.back(), closed.front());
    }

    // The item on the photo camera (chosen first): both contours with the rendered areas.
    reply = link.Call(PhotoRequest(true, false));
    ASSERT_TRUE(Succeeded(reply, "get_photo_data", 1));
    EXPECT_EQ(KeysOf(reply->Data()), (std::vector<std::string>{"contour", "nestedContour", "pedal"}));
    EXPECT_TRUE(reply->images[0].Same(world.item));
    EXPECT_NEAR(Area(At(reply->Data(), "contour")) / (CV_PI * station_e2e::kItemOuter * station_e2e::kItemOuter), 1.0,
                0.01);
    EXPECT_NEAR(Area(At(reply->Data(), "nestedContour")) / (CV_PI * station_e2e::kItemInner * station_e2e::kItemInner),
                1.0, 0.01);
    ASSERT_FALSE(At(reply->Data(), "contour").array_items().empty());
    EXPECT_EQ(At(At(reply->Data(), "contour").array_items()[0], "x").type(), MsgPack::FLOAT32);

    // The colour chart: gains that undo its cast, stored and then applied to a photo.
    ASSERT_TRUE(op.SelectButton(kPhotoCam));
    ASSERT_TRUE(op.OpenList());
    ASSERT_TRUE(op.Choose("chart.png"));
    ASSERT_TRUE(op.LeaveToRoot());
    reply = link.Call(Request("get_color_calibration"));
    ASSERT_TRUE(Succeeded(reply, "get_color_calibration", 1));
    EXPECT_EQ(KeysOf(reply->Data()), (std::vector<std::string>{"calibration", "valid"}));
    EXPECT_EQ(At(reply->Data(), "valid").dump(), MsgPack(true).dump());
    const MsgPack calibration = At(reply->Data(), "calibration");
    EXPECT_EQ(KeysOf(calibration),
              (std::vector<std::string>{"gain", "measuredPatchColors", "offset", "referencePatchColors"}));
    ASSERT_EQ(At(calibration, "gain").array_items().size(), 3U);
    ASSERT_EQ(At(calibration, "offset").array_items().size(), 3U);
    cv::Vec3d gain, offset;
    for (int ch = 0; ch < 3; ++ch) {
        const MsgPack& g = At(calibration, "gain").array_items()[static_cast<std::size_t>(ch)];
        EXPECT_EQ(g.type(), MsgPack::FLOAT64);
        gain[ch] = g.float64_value();
        offset[ch] = At(calibration, "offset").array_items()[static_cast<std::size_t>(ch)].float64_value();
        EXPECT_NEAR(gain[ch] * station_e2e::kChartCast[ch], 1.0, 0.02) << "channel " << ch;
        EXPECT_EQ(offset[ch], 0.0);
    }
    for (const char* key : {"measuredPatchColors", "referencePatchColors"}) {
        const auto& colours = At(calibration, key).array_items();
        EXPECT_EQ(colours.size(), 24U) << key;
        for (const auto& c : colours) EXPECT_EQ(c.array_items().size(), 3U) << key;
    }
    EXPECT_EQ(reply->images[0].columns, static_cast<std::uint32_t>(world.chart.cols));
    EXPECT_EQ(reply->images[0].rows, static_cast<std::uint32_t>(world.chart.rows));
    EXPECT_EQ(reply->images[0].channels, 3);
    EXPECT_EQ(reply->images[0].bytesPerValue, 1);
    EXPECT_FALSE(reply->images[0].Same(world.chart));  // the patch grid is drawn on it

    reply = link.Call(Request("set_color_calibration",
                              {{"gain", At(calibration, "gain")}, {"offset", At(calibration, "offset")}}));
    ASSERT_TRUE(Succeeded(reply, "set_color_calibration", 0));
    EXPECT_TRUE(reply->Data().object_items().empty());
    reply = link.Call(PhotoRequest(false, true));
    ASSERT_TRUE(Succeeded(reply, "get_photo_data", 1));
    EXPECT_EQ(KeysOf(reply->Data()), std::vector<std::string>{"pedal"});
    {
        cv::Mat expected;
        world.chart.convertTo(expected, CV_64FC3);
        std::vector<cv::Mat> channels;
        cv::split(expected, channels);
        for (int ch = 0; ch < 3; ++ch) channels[static_cast<std::size_t>(ch)] = channels[static_cast<std::size_t>(ch)] * gain[ch] + offset[ch];
        cv::merge(channels, expected);
        expected.convertTo(expected, CV_8UC3);
        const cv::Mat got = reply->images[0].View(CV_8U);
        ASSERT_EQ(got.size(), expected.size());
        EXPECT_LE(cv::norm(got, expected, cv::NORM_INF), 1.0);  // corrected with the stored calibration
    }

    // The shaded hemisphere under the ring light: nine records with the base images, three without.
    ASSERT_TRUE(op.OpenList());
    ASSERT_TRUE(op.Choose("dome.png"));
    ASSERT_TRUE(op.LeaveToRoot());
    for (const bool base : {true, false}) {
        SCOPED_TRACE(base ? "with base images" : "without base images");
        const std::size_t records = base ? 9 : 3;
        reply = link.Call(Request("get_photometric_data", {{"reqBaseImages", base}}));
        ASSERT_TRUE(Succeeded(reply, "get_photometric_data", records));
        EXPECT_TRUE(reply->Data().object_items().empty());
        for (std::size_t i = 0; i + 3 < records; ++i) EXPECT_TRUE(reply->images[i].Same(world.dome)) << i;
        const auto kind = [](const station_e2e::RawImage& r) { return r.channels * 10 + r.bytesPerValue; };
        const auto& lightness = reply->images[records - 3];
        const auto& normals = reply->images[records - 2];
        const auto& height = reply->images[records - 1];
        EXPECT_EQ(kind(lightness), 31);  // three channels of bytes
        EXPECT_EQ(kind(normals), 34);    // three channels of floats
        EXPECT_EQ(kind(height), 14);     // one channel of floats
        for (const auto* r : {&lightness, &normals, &height}) {
            EXPECT_EQ(r->columns, static_cast<std::uint32_t>(world.dome.cols));
            EXPECT_EQ(r->rows, static_cast<std::uint32_t>(world.dome.rows));
        }
        // One picture under every segment: its own lightness average, normals straight up wherever it is lit
        // (NaN where it is black under every segment), a height map in [0, 1].
        EXPECT_LE(cv::norm(lightness.View(CV_8U), world.dome, cv::NORM_INF), 1.0);
        const cv::Mat n = normals.View(CV_32F);
        int lit = 0, wrong = 0;
        for (int y = 0; y < n.rows; ++y) {
            for (int x = 0; x < n.cols; ++x) {
                const cv::Vec3f v = n.at<cv::Vec3f>(y, x);
                if (world.dome.at<cv::Vec3b>(y, x) == cv::Vec3b(0, 0, 0)) {
                    wrong += !(std::isnan(v[0]) && std::isnan(v[1]) && std::isnan(v[2]));
                } else {
                    ++lit;
                    wrong += !(std::abs(v[0]) < 1e-3 && std::abs(v[1]) < 1e-3 && std::abs(v[2] - 1) < 1e-3);
                }
            }
        }
        EXPECT_GT(lit, 100000);
        EXPECT_EQ(wrong, 0);
        EXPECT_TRUE(cv::checkRange(height.View(CV_32F), true, nullptr, 0.0, 1.0 + 1e-6));
    }

    // The operator's failure entry: the next photo fails with the simulated camera's error.
    ASSERT_TRUE(op.OpenList());
    ASSERT_TRUE(op.Choose("FAKE ERROR"));
    ASSERT_TRUE(op.LeaveToRoot());
    reply = link.Call(PhotoRequest(true, false));
    ASSERT_TRUE(WellFormed(reply, "get_photo_data"));
    EXPECT_EQ(reply->Keys(), kErrorKeys);
    EXPECT_EQ(reply->Result(), "Fake Error");
    EXPECT_TRUE(reply->images.empty());

    // --- "terminate": the reply, the link closed, status 0, the terminal given back as it was.
    ASSERT_TRUE(op.SelectButton(kLogger));
    reply = link.Call(Request("terminate"));
    ASSERT_TRUE(Succeeded(reply, "terminate", 0));
    EXPECT_TRUE(reply->Data().object_items().empty());
    EXPECT_TRUE(link.WaitClosed(20s));
    ExpectEndedInOrder(run);
}

TEST(StationEndToEnd, AFrontendThatGoesAwayEndsTheRunInOrder) {
    StationRun run(false);
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(run.Pane().WaitFor([](const PaneSnapshot& s) {
        return s.Text(29, 0, static_cast<int>(kBanner.size())) == kBanner;
    })) << run.Pane().Capture().Dump();
    {
        FrontendLink link(run.Port());
        const auto reply = link.Call(Request("get_status"));
        ASSERT_TRUE(Succeeded(reply, "get_status", 0));
        // Nothing simulated and no device attached.
        EXPECT_EQ(reply->Data().dump(),
                  MsgPack(MsgPack::object{{"controller", false}, {"photo", false}, {"profile", false}}).dump());
        EXPECT_TRUE(Operator(run.Pane()).WaitLog("GetStatus", "|000"));
    }
    // The link is gone: the service ends at a status poll, as after "terminate".
    ExpectEndedInOrder(run);
}

}  // namespace
