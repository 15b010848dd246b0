// The console's screen: the banner, the button column with each device's state, and the event log.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "guicore/color_struct.h"
#include "guicore/widgets.h"
#include "modcontrol/event_message.h"
#include "modcontrol/logger_manager.h"
#include "modcontrol/module_status.h"

namespace terminal {

// A titled button that shows its device's latest status under the title.
class GStatusTButton : public guicore::GTitleButton {
public:
    GStatusTButton(const guicore::GUIBoxParams& params, std::string title)
        : GTitleButton(params, std::move(title)) {}
    void Display() override;

    std::shared_ptr<modcontrol::ModuleStatus> status;
};

// The column of buttons: "Logger" on top, then one status button per device.
// Owns the status store, which is the logger hub's status sink while it lives.
class GMainPanel : public guicore::GuiElement {
public:
    explicit GMainPanel(std::vector<std::string> names);
    // Marks the selected button and takes the latest statuses; draws nothing itself.
    void Display() override;
    std::vector<std::shared_ptr<guicore::GuiElement>> GetInnerGUI() const override;
    void IndexInc();
    void IndexDec();

    int buttonHeight = 4;
    int buttonWidth = 12;
    std::vector<std::string> names;
    std::shared_ptr<guicore::GTitleButton> loggerButton;
    std::vector<std::shared_ptr<GStatusTButton>> statusButtons;
    std::vector<std::shared_ptr<guicore::GTitleButton>> buttons;
    modcontrol::StatusBuffer statusStore;
    int index = 0;
};

// The event log: the newest events, one row each. Owns the event buffer, which
// is the logger hub's event sink while it lives.
class GLogger : public guicore::GuiElement {
public:
    explicit GLogger(guicore::Position position);
    void Display() override;
    void printLogMsgArr(int first, const std::vector<std::shared_ptr<modcontrol::EventMessage>>& events, bool follow);
    // One row, from the screen's cursor on.
    void printLogMsg(const std::shared_ptr<modcontrol::EventMessage>& event, int number);
    // The type's label (cut to 8 characters when shown) and colour.
    static std::pair<std::string, guicore::GColor> GetEventTypeFormat(modcontrol::EventMsgType type);

    modcontrol::EventBuffer eventBuffer{1000};
    int rows = 29;
    int first = 0;
    bool follow = true;
};

// The root widget: the banner on row 29, the main panel and the right-hand spot.
class GTerminal : public guicore::GuiElement {
public:
    GTerminal(std::vector<std::string> names, std::string banner);
    void Display() override;
    std::vector<std::shared_ptr<guicore::GuiElement>> GetInnerGUI() const override;

    std::string banner;
    std::shared_ptr<GLogger> logView;
    std::shared_ptr<guicore::GSpot> spot;
    std::shared_ptr<GMainPanel> mainPanel;
};

}  // namespace terminal
