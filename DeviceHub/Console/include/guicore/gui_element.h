// The console's widget tree: positions, the element base and the text functions every widget draws with.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace guicore {

// A screen cell: x the column, y the row. Positions add component-wise.
struct Position {
    int x = 0;
    int y = 0;

    Position operator+(Position other) const { return {x + other.x, y + other.y}; }
    bool operator==(const Position&) const = default;
};

// Construction record of a titled button.
struct GUIBoxParams {
    Position position;  // the element's local position
    Position offset;    // the box's offset inside the element
    int width = 0;
    int height = 0;
};

// Base of every widget: a position relative to its parent and the flags that
// choose its colours. Widgets are created as shared pointers; everything here
// runs on the console thread (construction on the main thread before it).
class GuiElement : public std::enable_shared_from_this<GuiElement> {
public:
    explicit GuiElement(Position local = {}) : localPos(local) {}
    virtual ~GuiElement() = default;

    // Draws this element only.
    virtual void Display() = 0;
    // The children, in drawing order.
    virtual std::vector<std::shared_ptr<GuiElement>> GetInnerGUI() const { return {}; }
    virtual Position AdjustGlobalPosition(Position position) { return position; }
    // This element, then its children; nothing when invisible.
    virtual void Draw();
    // Recomputes the global positions of this element and its children.
    virtual void RefreshLocalPos(Position parent);

    Position localPos;
    Position globalPos;
    bool highlighted = false;
    bool marked = false;
    bool visible = true;
};

// The text with every byte outside 0x20..0x7E shown as '?'.
std::string PrintableText(std::string_view text);

// Writes the text at the position, cut at the screen's last column; a row
// outside the screen draws nothing. Every text goes out printable, through "%s".
void DrawTextAt(Position position, const std::string& text);
// The same, starting half the text's length to the left of the position.
void DrawTextCenteredAt(Position position, const std::string& text);
Position CenterPos(Position position, const std::string& text);
// The text cut to `width` bytes, or padded with spaces to exactly that width.
std::string AdjustString(const std::string& text, unsigned width);

}  // namespace guicore
