// The main panel's status buttons and the event log view, drawn on real ncurses in a pseudo-terminal.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "guicore/color_struct.h"
#include "modcontrol/logger_manager.h"
#include "terminal/gterminal.h"
#include "testsupport/pty_screen.h"

using modcontrol::EventMessage;
using modcontrol::EventMsgType;
using testsupport::PtyScreen;

namespace {

// RefreshLocalPos places the element and its children from `at` before drawing. Clear ensures that
// only this draw's output is checked.
void DrawOn(const PtyScreen& pty, guicore::GuiElement& element, guicore::Position at = {0, 0}) {
    element.RefreshLocalPos(at);
    pty.Clear();
    element.Draw();
}

// "m" and the number: the message of the n-th logged event.
std::string M(int n) { return std::string("m").append(std::to_string(n)); }

// A fixed time keeps every row's text predictable, and the details are left empty.
std::shared_ptr<EventMessage> Event(const std::string& message, EventMsgType type = EventMsgType::Info,
                                    const std::string& source = "src") {
    auto e = std::make_shared<EventMessage>(type, source, message, "");
    e->time = "12:34:56";
    return e;
}

// The log view at column 13, as the root state shows it.
class LogView : public ::testing::Test {
protected:
    // Logs events m0 to m(count-1), oldest first.
    void Log(int count) {
        for (int i = 0; i < count; ++i) log.eventBuffer.LogEvent(Event(M(i)));
    }
    // Drawn at column 13, leaving columns 0 to 12 free as in the root state.
    void Draw(const PtyScreen& pty) { DrawOn(pty, log, {13, 0}); }

    terminal::GLogger log{{0, 0}};
};

}  // namespace

TEST_F(LogView, RowsAreNumberedFromTheBufferAndTheMarkerFollowsTheLastRow) {
    struct Case {
        int events;
        int firstNumber;  // shown on row 0
        int markerRow;
    };
    // The view has 29 rows. 5 events fill rows 0 to 4 and put the marker on row 5. 40 events show
    // the last 29, so 40-29=11 is on row 0 and the marker goes to row 29. 1001 events overflow a
    // buffer of 1000, so the numbers are buffer positions 971 to 999.
    for (const Case c : {Case{5, 0, 5}, Case{40, 11, 29}, Case{1001, 971, 29}}) {
        SCOPED_TRACE(c.events);
        PtyScreen pty(35, 100);
        terminal::GLogger fresh{{0, 0}};
        for (int i = 0; i < c.events; ++i) fresh.eventBuffer.LogEvent(Event(M(i)));
        DrawOn(pty, fresh, {13, 0});
        const int shown = std::min(c.events, 29);
        for (int row = 0; row < shown; ++row) {
            const int number = c.firstNumber + row;
            // With the buffer full the oldest event is gone: number n shows the event logged n-th after it.
            const int logged = c.events > 1000 ? number + (c.events - 1000) : number;
            std::string expected = std::to_string(number);
            // The number is padded to four columns.
            expected.resize(4, ' ');
            expected.append(" 12:34:56 [Info    ] src        | ").append(M(logged));
            EXPECT_EQ(pty.Text(row, 13, static_cast<int>(expected.size())), expected) << "row " << row;
            EXPECT_EQ(pty.Text(row, 0, 13), std::string(13, ' '));
        }
        EXPECT_EQ(pty.Text(c.markerRow, 73, 19), ">>>> SCROLLING <<<<");
        // Checks the marker's colour pair as well as its text.
        EXPECT_EQ(pty.Cell(c.markerRow, 73).pair, 106);
    }
}

TEST_F(LogView, RepeatsFoldTypesAreLabelledAndSourcesCut) {
    PtyScreen pty(35, 100);
    // The three identical events fold into one row shown as "(3)again".
    for (int i = 0; i < 3; ++i) log.eventBuffer.LogEvent(Event("again"));
    log.eventBuffer.LogEvent(Event("failed", EventMsgType::DeviceFailure, "TwelveChars!"));
    log.eventBuffer.LogEvent(Event("w", EventMsgType::Warning));
    log.eventBuffer.LogEvent(Event("e", EventMsgType::Error));
    log.eventBuffer.LogEvent(Event("u", static_cast<EventMsgType>(7)));
    Draw(pty);
    EXPECT_EQ(pty.Text(0, 13, 46), "0    12:34:56 [Info    ] src        | (3)again");
    // The type label is cut to eight characters and the source to ten ("TwelveChar"), so the
    // message starts at column 51.
    EXPECT_EQ(pty.Text(1, 27, 26), "[DeviceFa] TwelveChar | fa");
    EXPECT_EQ(pty.Text(2, 27, 11), "[Warning ] ");
    EXPECT_EQ(pty.Text(3, 27, 11), "[Error   ] ");
    EXPECT_EQ(pty.Text(4, 27, 11), "[Unknown ] ");
    struct Colour {
        int row;
        guicore::GColor color;
    };
    for (const Colour c : {Colour{0, guicore::GColor::Green}, Colour{1, guicore::GColor::FailureRed},
                           Colour{2, guicore::GColor::Yellow}, Colour{3, guicore::GColor::Red},
                           Colour{4, guicore::GColor::White}}) {
        // Column 28 is the first letter of the type label, which takes its type's colour. The row
        // number at column 13 stays white.
        EXPECT_EQ(pty.Cell(c.row, 28).pair, guicore::ConsoleColorIndex(c.color)) << "row " << c.row;
        EXPECT_EQ(pty.Cell(c.row, 13).pair, guicore::ConsoleColorIndex(guicore::GColor::White));
    }
    // The label on screen is cut, but the format keeps the full type name.
    EXPECT_EQ(terminal::GLogger::GetEventTypeFormat(EventMsgType::DeviceFailure).first, "DeviceFailure");
}

TEST_F(LogView, ControlBytesShowAsQuestionMarksAndStoredEventsKeepThem) {
    PtyScreen pty(35, 100);
    log.eventBuffer.LogEvent(Event("line\nbreak\x1b[2J\x7f", EventMsgType::Info, "so\turce"));
    Draw(pty);
    EXPECT_EQ(pty.Text(0, 38, 13), "so?urce    | ");
    // The newline, escape, tab and DEL each show as '?'. Row 1 staying blank shows that the
    // newline did not break the row.
    EXPECT_EQ(pty.Text(0, 51, 16), "line?break?[2J? ");
    EXPECT_EQ(pty.Text(1, 0, 20), std::string(20, ' '));
    EXPECT_EQ(log.eventBuffer.GetEventMsgs(0, 1)[0]->message, "line\nbreak\x1b[2J\x7f");
}

TEST_F(LogView, LongMessageStopsAtTheLastColumn) {
    PtyScreen pty(24, 80);
    log.eventBuffer.LogEvent(Event(std::string(200, 'x')));
    log.eventBuffer.LogEvent(Event("next"));
    Draw(pty);
    // The message starts at column 51 and fills the row to column 79.
    EXPECT_EQ(pty.Text(0, 51, 29), std::string(29, 'x'));
    EXPECT_EQ(pty.Text(1, 0, 13), std::string(13, ' '));
    EXPECT_EQ(pty.Text(1, 13, 4), "1   ");
    EXPECT_EQ(pty.Text(2, 73, 7), ">>>> SC");
}

TEST_F(LogView, NothingIsDrawnBelowTheScreen) {
    PtyScreen pty(24, 80);
    Log(29);
    Draw(pty);
    // The 24-row pane shows only rows 0 to 23 of the 29 logged.
    EXPECT_EQ(pty.Text(23, 13, 41), "23   12:34:56 [Info    ] src        | m23");
    // Rows 24 to 28 and the marker have no cell to go to: nothing of them runs on after row 23's text.
    EXPECT_EQ(pty.Text(23, 54, 26), std::string(26, ' '));
    EXPECT_EQ(pty.Text(0, 13, 4), "0   ");
}

TEST_F(LogView, ARowCopiesAtMostWhatTheScreenShows) {
    const std::string huge(16 * 1024 * 1024, 'n');
    log.eventBuffer.LogEvent(std::make_shared<EventMessage>(EventMsgType::Error, "Frontend", huge, huge));
    log.eventBuffer.LogEvent(std::make_shared<EventMessage>(EventMsgType::Error, "Frontend", huge, huge));
    // The third argument caps the copied message and details at 80 characters. The two identical
    // events fold into one entry with count 2.
    const auto cut = log.eventBuffer.GetEventMsgs(0, 29, 80);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0]->message, std::string(80, 'n'));
    EXPECT_EQ(cut[0]->details.size(), 80u);
    EXPECT_EQ(cut[0]->count, 2);
    EXPECT_EQ(cut[0]->type, EventMsgType::Error);

    PtyScreen pty(24, 80);
    Draw(pty);
    // "(2)" plus 26 n's fills columns 51 to 79.
    EXPECT_EQ(pty.Text(0, 51, 29), "(2)" + std::string(26, 'n'));
}

TEST(MainPanel, StatusButtonsShowTheLatestStatusOfTheirDevice) {
    PtyScreen pty(35, 100);
    terminal::GMainPanel panel({"PhotoCam", "Frontend", "Control", "ProfiCams"});
    struct Case {
        int type;
        const char* text;
        guicore::GColor color;
    };
    // Statuses 0, 1, 2 and 4 have their own text and colour. Both 3 and the out-of-range 9 show
    // "Unknown" in white. Each LogStatus for "Control" replaces the text the button showed.
    for (const Case c : {Case{0, "Connected", guicore::GColor::Green}, Case{1, "Disconn", guicore::GColor::Red},
                         Case{2, "Grabbing", guicore::GColor::Green}, Case{4, "Simulated", guicore::GColor::Yellow},
                         Case{3, "Unknown", guicore::GColor::White}, Case{9, "Unknown", guicore::GColor::White}}) {
        SCOPED_TRACE(c.text);
        panel.statusStore.LogStatus(std::make_shared<modcontrol::ModuleStatus>(
            "Control", static_cast<modcontrol::ModuleStatusType>(c.type), "FAKE Error"));
        DrawOn(pty, panel);
        // The Control button is the third status button: rows 12 to 15; texts centred on column 6.
        const std::string text = c.text;
        // The text is centred on column 6. For example, "Connected" (9 characters) starts at 6-4=2
        // and "Disconn" (7) at 6-3=3.
        const int start = 6 - static_cast<int>(text.size() / 2);
        EXPECT_EQ(pty.Text(13, start, static_cast<int>(text.size())), text);
        EXPECT_EQ(pty.Cell(13, start).pair, guicore::ConsoleColorIndex(c.color));
        EXPECT_EQ(pty.Text(14, 1, 10), "FAKE Error");
        EXPECT_EQ(pty.Cell(14, 1).pair, guicore::ConsoleColorIndex(guicore::GColor::White));
        EXPECT_EQ(pty.Text(12, 1, 9), "[Control]");
    }
    // Buttons without a status show their title only.
    EXPECT_EQ(pty.Text(5, 1, 10), std::string(10, ' '));
    EXPECT_EQ(pty.Text(16, 1, 11), "[ProfiCams]");

    // The selected button is highlighted; moving stops at both ends.
    panel.IndexDec();
    EXPECT_EQ(panel.index, 0);
    for (int i = 0; i < 6; ++i) panel.IndexInc();
    EXPECT_EQ(panel.index, 4);
    DrawOn(pty, panel);
    // The selected button at row 16 is drawn in pair 2 and the others in pair 1.
    EXPECT_EQ(pty.Cell(16, 0).pair, 2);
    EXPECT_EQ(pty.Cell(0, 0).pair, 1);
}

TEST(MainPanel, BannerStandsOnRow29) {
    PtyScreen pty(35, 100);
    terminal::GTerminal root({"PhotoCam"}, "BuildType: RELEASE");
    // Sets up the spot as the root state does: at column 13, holding the log view.
    root.spot->localPos = {13, 0};
    root.spot->child = root.logView;
    DrawOn(pty, root);
    EXPECT_EQ(pty.Text(29, 0, 18), "BuildType: RELEASE");
    EXPECT_EQ(pty.Cell(29, 0).pair, 103);
    EXPECT_EQ(pty.Text(4, 1, 10), "[PhotoCam]");
}
