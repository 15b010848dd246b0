// Bounded writes to the screen.
#include "screen_cells.h"

#include <string>

#include "guicore/gui_element.h"

#include <curses.h>

namespace guicore::cells {

namespace {

// A value outside the switch draws a space.
chtype LineChar(Line line) {
    switch (line) {
        case Line::Horizontal: return ACS_HLINE;
        case Line::Vertical: return ACS_VLINE;
        case Line::UpperLeft: return ACS_ULCORNER;
        case Line::UpperRight: return ACS_URCORNER;
        case Line::LowerLeft: return ACS_LLCORNER;
        case Line::LowerRight: return ACS_LRCORNER;
        case Line::LeftTee: return ACS_LTEE;
        case Line::RightTee: return ACS_RTEE;
    }
    return ' ';
}

}  // namespace

// With no screen, both sizes are 0, so every bounded write below does nothing.
int ScreenColumns() { return stdscr ? getmaxx(stdscr) : 0; }
int ScreenRows() { return stdscr ? getmaxy(stdscr) : 0; }

// Text is cut in bytes before PrintableText, which keeps the length, so one byte fills one cell.
// At column -3, "abcdef" writes "def" from column 0; on 80 columns, "abcd" at column 78 writes
// "ab".
void PutText(int row, int column, std::string_view text) {
    if (row < 0 || row >= ScreenRows()) return;
    if (column < 0) {
        const auto lost = static_cast<std::size_t>(-static_cast<long long>(column));
        if (lost >= text.size()) return;
        text.remove_prefix(lost);
        column = 0;
    }
    const int columns = ScreenColumns();
    if (column >= columns || text.empty()) return;
    const auto room = static_cast<std::size_t>(columns - column);
    if (text.size() > room) text = text.substr(0, room);
    const std::string shown = PrintableText(text);
    if (wmove(stdscr, row, column) == ERR) return;
    wprintw(stdscr, "%s", shown.c_str());
}

bool MoveCursor(int row, int column) {
    if (row < 0 || row >= ScreenRows() || column < 0 || column >= ScreenColumns()) return false;
    return wmove(stdscr, row, column) != ERR;
}

void PutLine(int row, int column, Line line) {
    if (row < 0 || row >= ScreenRows() || column < 0 || column >= ScreenColumns()) return;
    mvwaddch(stdscr, row, column, LineChar(line));
}

RowWriter::RowWriter(int row, int column) : row_(row), column_(column) {}

RowWriter RowWriter::AtCursor() {
    // Row -1 lies outside the screen, so every write from this writer is dropped.
    if (!stdscr) return RowWriter(-1, 0);
    int row = 0;
    int column = 0;
    getyx(stdscr, row, column);
    return RowWriter(row, column);
}

// The column moves by the full text length, including any part cut at the edge, so later writes
// fall past the right edge and are dropped.
void RowWriter::Text(std::string_view text) {
    PutText(row_, column_, text);
    column_ += static_cast<int>(text.size());
}

void RowWriter::Line(cells::Line line, int count) {
    // Each character takes one cell; cells outside the screen are skipped but still counted.
    for (int i = 0; i < count; ++i) PutLine(row_, column_++, line);
}

}  // namespace guicore::cells
