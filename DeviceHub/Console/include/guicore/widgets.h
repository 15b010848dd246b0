// The console's widgets: spot, box, titled button, menu, sectioned menu.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "guicore/gui_element.h"

namespace guicore {

// An empty place that shows one exchangeable child.
class GSpot : public GuiElement {
public:
    GSpot() = default;
    void Display() override {}
    std::vector<std::shared_ptr<GuiElement>> GetInnerGUI() const override;

    std::shared_ptr<GuiElement> child;
};

// A box with a line border and a filled interior.
class GBox : public GuiElement {
public:
    GBox(Position local, Position offset, int width, int height)
        : GuiElement(local), offset(offset), width(width), height(height) {}
    void Display() override;

    Position offset;
    int width;
    int height;
};

// A box with "[title]" on its top border.
class GTitleButton : public GBox {
public:
    GTitleButton(const GUIBoxParams& params, std::string title)
        : GBox(params.position, params.offset, params.width, params.height), title(std::move(title)) {}
    void Display() override;

    std::string title;
};

// A titled list of entries with one selected (`index`) and one marked entry; -1 is none.
class GMenu : public GTitleButton {
public:
    GMenu(Position position, std::string title, int width)
        : GTitleButton(GUIBoxParams{position, {0, 0}, width, 0}, std::move(title)) {}
    void Display() override;

    virtual void setItemData(std::vector<std::string> entries);
    virtual void incIndex();
    virtual void decIndex();
    void DisplayMenuItem(int row, const std::string& text, bool highlighted, bool marked);

    int lastIndex = -1;
    std::vector<std::string> items;
    int index = -1;
    int markedItem = -1;
};

// A widget that also shows one exchangeable child, positioned by its owner.
template <class T>
class DynamicGuiElement : public T {
public:
    using T::T;
    std::vector<std::shared_ptr<GuiElement>> GetInnerGUI() const override {
        if (child) return {child};
        return {};
    }

    std::shared_ptr<GuiElement> child;
};

// A titled menu of sections, each under an optional title line; positions are (section, entry).
class GSubMenu : public GTitleButton {
public:
    GSubMenu(Position position, std::string title, int width)
        : GTitleButton(GUIBoxParams{position, {0, 0}, width, 0}, std::move(title)) {}
    void Display() override;

    // Needs at least one title per section.
    virtual void setItemData(const std::vector<std::vector<std::string>>& sections,
                             const std::vector<std::string>& titles);
    void drawSectionTitleLine(int row, const std::string& title);

    std::vector<std::vector<std::string>> sections;
    std::vector<std::string> sectionTitles;
    int highlightedSection = -1;
    int highlightedItem = -1;
    int markedSection = -1;
    int markedItem = -1;
};

}  // namespace guicore
