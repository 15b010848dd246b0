// The widget tree's positions and drawing, and the text functions.
#include "guicore/widgets.h"

#include <algorithm>

#include "guicore/color_struct.h"
#include "screen_cells.h"

namespace guicore {

using cells::Line;

// A parent is drawn before its children, so children paint over it. An invisible element hides its
// whole subtree.
void GuiElement::Draw() {
    if (!visible) return;
    Display();
    for (const auto& child : GetInnerGUI()) {
        if (child) child->Draw();
    }
}

// Must run before Draw whenever positions may have changed; Cycle does this every frame from
// (0,0). Each child's position is built from its parent's adjusted global position.
void GuiElement::RefreshLocalPos(Position parent) {
    globalPos = AdjustGlobalPosition(parent + localPos);
    for (const auto& child : GetInnerGUI()) {
        if (child) child->RefreshLocalPos(globalPos);
    }
}

// Each byte outside 0x20 to 0x7E becomes '?', and the length is kept. A multibyte UTF-8 character
// therefore shows as several '?'.
std::string PrintableText(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b > 0x7E) c = '?';
    }
    return out;
}

void DrawTextAt(Position position, const std::string& text) { cells::PutText(position.y, position.x, text); }

void DrawTextCenteredAt(Position position, const std::string& text) { DrawTextAt(CenterPos(position, text), text); }

// The text starts half its length to the left: "abcd" at x 10 starts at 8, and "abc" starts at 9.
Position CenterPos(Position position, const std::string& text) {
    return {position.x - static_cast<int>(text.size() / 2), position.y};
}

// The result is always exactly `width` bytes, cut or padded with spaces.
std::string AdjustString(const std::string& text, unsigned width) {
    if (text.size() > width) return text.substr(0, width);
    return text + std::string(width - text.size(), ' ');
}

std::vector<std::shared_ptr<GuiElement>> GSpot::GetInnerGUI() const {
    if (child) return {child};
    return {};
}

// The interior is filled first, then the border is drawn over the edges, corners last. A box 10
// wide and 4 high gets 8 blanks on rows 1 and 2. Below width 3 there is no interior.
void GBox::Display() {
    const Position at = globalPos + offset;
    const int x = at.x;
    const int y = at.y;
    const int w = width;
    const int h = height;

    SetGColor(GColorRole::Interior, highlighted, marked);
    if (w >= 3) {
        const std::string blank(static_cast<std::size_t>(w - 2), ' ');
        for (int r = 1; r <= h - 2; ++r) cells::PutText(y + r, x + 1, blank);
    }

    SetGColor(GColorRole::Border, highlighted, marked);
    for (int c = 1; c <= w - 2; ++c) {
        cells::PutLine(y, x + c, Line::Horizontal);
        cells::PutLine(y + h - 1, x + c, Line::Horizontal);
    }
    for (int r = 1; r <= h - 2; ++r) {
        cells::PutLine(y + r, x, Line::Vertical);
        cells::PutLine(y + r, x + w - 1, Line::Vertical);
    }
    cells::PutLine(y, x, Line::UpperLeft);
    cells::PutLine(y, x + w - 1, Line::UpperRight);
    cells::PutLine(y + h - 1, x, Line::LowerLeft);
    cells::PutLine(y + h - 1, x + w - 1, Line::LowerRight);
}

void GTitleButton::Display() {
    GBox::Display();
    SetGColor(GColorRole::Title, highlighted, marked);
    // The title is written over the top border from column 1 and may cover its top-right corner.
    DrawTextAt(globalPos + Position{1, 0}, "[" + title + "]");
}

void GMenu::Display() {
    GTitleButton::Display();
    for (int i = 0; i < static_cast<int>(items.size()); ++i) {
        DisplayMenuItem(i, items[static_cast<std::size_t>(i)], i == index, i == markedItem);
    }
}

// An empty list sets lastIndex to -1, so incIndex never moves. The height counts both border rows.
void GMenu::setItemData(std::vector<std::string> entries) {
    items = std::move(entries);
    lastIndex = static_cast<int>(items.size()) - 1;
    height = static_cast<int>(items.size()) + 2;
}

void GMenu::incIndex() {
    if (index < lastIndex) ++index;
}

void GMenu::decIndex() {
    if (index > 0) --index;
}

void GMenu::DisplayMenuItem(int row, const std::string& text, bool itemHighlighted, bool itemMarked) {
    SetGColor(GColorRole::Item, itemHighlighted, itemMarked);
    // Item rows start below the top border, and each is cut or padded to the inner width so the
    // row's colour fills it.
    DrawTextAt(globalPos + Position{1, 1 + row}, AdjustString(text, static_cast<unsigned>(std::max(width - 2, 0))));
}

void GSubMenu::Display() {
    GTitleButton::Display();
    int row = 1;
    for (int s = 0; s < static_cast<int>(sections.size()); ++s) {
        // sectionTitles needs an entry for every section; `at` throws std::out_of_range otherwise.
        const std::string& sectionTitle = sectionTitles.at(static_cast<std::size_t>(s));
        if (!sectionTitle.empty()) {
            drawSectionTitleLine(row, sectionTitle);
            ++row;
        }
        const auto& entries = sections[static_cast<std::size_t>(s)];
        for (int i = 0; i < static_cast<int>(entries.size()); ++i) {
            // An item is highlighted only when both its section and its position match; marking
            // works the same way.
            SetGColor(GColorRole::Item, s == highlightedSection && i == highlightedItem,
                      s == markedSection && i == markedItem);
            DrawTextAt(globalPos + Position{1, row},
                       AdjustString(entries[static_cast<std::size_t>(i)], static_cast<unsigned>(std::max(width - 2, 0))));
            ++row;
        }
    }
}

void GSubMenu::setItemData(const std::vector<std::vector<std::string>>& newSections,
                           const std::vector<std::string>& titles) {
    sections = newSections;
    sectionTitles = titles;
    // Counts rows the same way Display draws them. Sections of 3 and 2 items, only the first
    // titled, give 2 + 3 + 2 + 1 = 8.
    int rows = 2;
    for (std::size_t s = 0; s < sections.size(); ++s) {
        rows += static_cast<int>(sections[s].size());
        if (s < sectionTitles.size() && !sectionTitles[s].empty()) ++rows;
    }
    height = rows;
}

void GSubMenu::drawSectionTitleLine(int row, const std::string& title) {
    const std::string t = " " + title + " ";
    // `e` is the border run left over beside the title. At width 20, " Net " leaves 13: a tee, 6
    // lines, the 5-byte title, 7 lines and a tee fill all 20 cells. When e is below 2, no line
    // goes on the left.
    const int e = width - 2 - static_cast<int>(t.size());
    cells::RowWriter writer(globalPos.y + row, globalPos.x);
    SetGColor(GColorRole::Border, highlighted, marked);
    writer.Line(Line::LeftTee);
    if (e >= 2) writer.Line(Line::Horizontal, e / 2);
    SetGColor(GColorRole::SectionTitle, highlighted, marked);
    writer.Text(t);
    SetGColor(GColorRole::Border, highlighted, marked);
    if (e - e / 2 > 0) writer.Line(Line::Horizontal, e - e / 2);
    writer.Line(Line::RightTee);
}

}  // namespace guicore
