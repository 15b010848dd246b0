// The console's screen: banner, button column with statuses, event log.
#include "terminal/gterminal.h"

#include <algorithm>

#include "screen_cells.h"

namespace terminal {

using guicore::GColor;
using guicore::Position;

namespace {

// "%-<width>s": the text padded on the right to at least `width` bytes.
std::string PadRight(std::string text, std::size_t width) {
    // Text already at or past `width` is kept whole, not cut.
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

}  // namespace

// Draws the box first, then the status label on the row above the centre and the status text on
// the centre row. Without a status, only the box is drawn.
void GStatusTButton::Display() {
    GTitleButton::Display();
    if (!status) return;
    std::string text = "Unknown";
    GColor color = GColor::White;
    // Any type value not listed, including 3, shows "Unknown" in white.
    switch (static_cast<int>(status->type)) {
        case 0: text = "Connected"; color = GColor::Green; break;
        case 1: text = "Disconn"; color = GColor::Red; break;
        case 2: text = "Grabbing"; color = GColor::Green; break;
        case 4: text = "Simulated"; color = GColor::Yellow; break;
        default: break;
    }
    const Position at = globalPos + offset;
    guicore::SetColor(color);
    // For a button 20 wide and 5 high at (0,0), the label is centred on column 10, row 1, and the
    // text on row 2.
    guicore::DrawTextCenteredAt({at.x + width / 2, at.y + height / 2 - 1}, text);
    guicore::SetColor(GColor::White);
    guicore::DrawTextCenteredAt({at.x + width / 2, at.y + height / 2}, status->text);
}

// The Logger button takes row 0, and device i sits at buttonHeight times (i+1). Since `buttons`
// starts with the Logger, index 0 selects it and index i+1 selects device i.
GMainPanel::GMainPanel(std::vector<std::string> deviceNames) : names(std::move(deviceNames)) {
    loggerButton = std::make_shared<guicore::GTitleButton>(
        guicore::GUIBoxParams{{0, 0}, {0, 0}, buttonWidth, buttonHeight}, "Logger");
    buttons.push_back(loggerButton);
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto button = std::make_shared<GStatusTButton>(
            guicore::GUIBoxParams{{0, buttonHeight * static_cast<int>(i + 1)}, {0, 0}, buttonWidth, buttonHeight},
            names[i]);
        statusButtons.push_back(button);
        buttons.push_back(button);
    }
}

void GMainPanel::Display() {
    // Exactly one button, the one at `index`, is highlighted; an index out of range highlights
    // none.
    for (std::size_t i = 0; i < buttons.size(); ++i) buttons[i]->highlighted = static_cast<int>(i) == index;
    for (std::size_t i = 0; i < statusButtons.size() && i < names.size(); ++i) {
        // A device with no status in the store keeps the last one it was given.
        if (auto status = statusStore.GetStatusMsg(names[i])) statusButtons[i]->status = std::move(status);
    }
}

// Copies the buttons as base-class pointers, Logger first, so they are drawn in that order.
std::vector<std::shared_ptr<guicore::GuiElement>> GMainPanel::GetInnerGUI() const {
    return {buttons.begin(), buttons.end()};
}

void GMainPanel::IndexInc() {
    // The Logger button is always present, so the last index is at least 0 and `index` never
    // passes it.
    if (index < static_cast<int>(buttons.size()) - 1) ++index;
}

void GMainPanel::IndexDec() {
    if (index > 0) --index;
}

GLogger::GLogger(Position position) : GuiElement(position) {}

void GLogger::Display() {
    // When following, the view shows the newest rows: 50 events in 20 rows start at 30. Fewer
    // events than rows start at 0. When not following, `first` stays where it was set.
    if (follow) first = std::max(eventBuffer.Size() - rows, 0);
    // A row shows at most the screen's width: copy no more of any text.
    const auto limit = static_cast<std::size_t>(std::max(guicore::cells::ScreenColumns(), 0));
    // A negative column count becomes a limit of 0.
    printLogMsgArr(first, eventBuffer.GetEventMsgs(first, rows, limit), follow);
}

// Row n shows the event numbered firstNumber + n. The scrolling marker goes on the row just below
// the last event, at column 60.
void GLogger::printLogMsgArr(int firstNumber, const std::vector<std::shared_ptr<modcontrol::EventMessage>>& events,
                             bool following) {
    const int count = static_cast<int>(events.size());
    for (int n = 0; n < count; ++n) {
        // A row outside the screen is skipped: its text must not run on where the cursor stood.
        if (!guicore::cells::MoveCursor(globalPos.y + n, globalPos.x)) continue;
        printLogMsg(events[static_cast<std::size_t>(n)], firstNumber + n);
    }
    guicore::SetColor(GColor::Blue);
    // An empty marker writes nothing, because PutText returns on empty text.
    guicore::cells::PutText(globalPos.y + count, globalPos.x + 60, following ? ">>>> SCROLLING <<<<" : "");
}

// One row holds the number padded to 4, the time, the type label cut or padded to 8 inside
// brackets, the source cut or padded to 10, then the message. A count of 3 with message "x" shows
// "(3)x"; a count below 2 adds no prefix.
void GLogger::printLogMsg(const std::shared_ptr<modcontrol::EventMessage>& event, int number) {
    if (!event) return;
    auto row = guicore::cells::RowWriter::AtCursor();
    const auto [label, color] = GetEventTypeFormat(event->type);

    guicore::SetColor(GColor::White);
    row.Text(PadRight(std::to_string(number), 4));
    row.Text(" " + event->time + " ");
    guicore::SetColor(color);
    std::string typeText = "[";
    typeText.append(PadRight(label.substr(0, 8), 8)).append("] ");
    row.Text(typeText);
    guicore::SetColor(GColor::White);
    row.Text(PadRight(event->source.substr(0, 10), 10).append(" | "));
    std::string message;
    if (event->count >= 2) message.append("(").append(std::to_string(event->count)).append(")");
    message.append(event->message);
    row.Text(PadRight(std::move(message), 20));
}

// Values outside 0 to 3 get "Unknown" in white.
std::pair<std::string, GColor> GLogger::GetEventTypeFormat(modcontrol::EventMsgType type) {
    switch (static_cast<int>(type)) {
        case 0: return {"DeviceFailure", GColor::FailureRed};
        case 1: return {"Warning", GColor::Yellow};
        case 2: return {"Error", GColor::Red};
        case 3: return {"Info", GColor::Green};
        default: break;
    }
    return {"Unknown", GColor::White};
}

GTerminal::GTerminal(std::vector<std::string> names, std::string bannerText) : banner(std::move(bannerText)) {
    // The status store becomes the status sink first, then the event buffer the event sink.
    mainPanel = std::make_shared<GMainPanel>(std::move(names));
    logView = std::make_shared<GLogger>(Position{0, 0});
    spot = std::make_shared<guicore::GSpot>();
}

// The banner is written at row 29, so a screen with fewer than 30 rows does not show it.
void GTerminal::Display() {
    guicore::SetColor(GColor::White);
    guicore::DrawTextAt({0, 29}, banner);
}

// Drawn after the banner, the main panel first and the spot last.
std::vector<std::shared_ptr<guicore::GuiElement>> GTerminal::GetInnerGUI() const { return {mainPanel, spot}; }

}  // namespace terminal
