// Bounded writes to the screen: nothing lands past its right edge or below its last row.
#pragma once

#include <string_view>

namespace guicore::cells {

enum class Line { Horizontal, Vertical, UpperLeft, UpperRight, LowerLeft, LowerRight, LeftTee, RightTee };

int ScreenColumns();
int ScreenRows();

// Writes from the cell (row, column) on, cut at the last column; a row outside
// the screen writes nothing, and so does a start right of the last column. A
// start left of column 0 loses the bytes that lie left of the screen.
void PutText(int row, int column, std::string_view text);
// Moves the screen's cursor; false (and no move) for a cell outside the screen.
bool MoveCursor(int row, int column);
// One line-drawing character, only inside the screen.
void PutLine(int row, int column, Line line);

// Consecutive writes along one row from a starting cell, each cut at the last
// column. A start outside the screen makes every write a no-op.
class RowWriter {
public:
    RowWriter(int row, int column);
    // Starts where the screen's cursor stands.
    static RowWriter AtCursor();

    void Text(std::string_view text);
    void Line(cells::Line line, int count = 1);
    int Column() const { return column_; }

private:
    int row_;
    int column_;
};

}  // namespace guicore::cells
