// Widgets and colours on real ncurses in a pseudo-terminal: geometry, line characters, colour pairs, cut and printable texts.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "guicore/color_struct.h"
#include "guicore/widgets.h"
#include "terminal/gmode_list.h"
#include "testsupport/pty_screen.h"

using guicore::GColor;
using guicore::GColorRole;
using guicore::GColorState;
using guicore::Position;
using testsupport::PtyScreen;

namespace {

// Positions are made relative to the origin before drawing, and the screen is cleared first so
// only this element's cells remain to check.
void DrawOn(const PtyScreen& pty, guicore::GuiElement& element) {
    element.RefreshLocalPos({0, 0});
    pty.Clear();
    element.Draw();
}

// The line character at a cell, as its ncurses letter ('q' horizontal, 'x' vertical, 'l' 'k' 'm' 'j' corners,
// 't' 'u' tees), or '.' for anything that is no line character.
char LineAt(const PtyScreen& pty, int row, int column) {
    // Only cells drawn as line characters count; an ordinary letter such as 'q' in a title gives
    // '.'.
    const auto cell = pty.Cell(row, column);
    return cell.line ? cell.ch : '.';
}

}  // namespace

// Each role and state gets pair role*10 + state + 1; for example role 3, state 1 gives 32. The +1
// keeps pair 0, the curses default pair, unused.
TEST(Colours, TableOfA256ColourTerminalIsRegisteredAsGiven) {
    PtyScreen pty(24, 80, "xterm-256color");
    EXPECT_TRUE(guicore::FullPalette());
    for (const auto& [role, states] : guicore::colorDefinitions) {
        for (const auto& [state, entry] : states) {
            const int pair = guicore::ColorPairIndex(role, state);
            EXPECT_EQ(pair, static_cast<int>(role) * 10 + static_cast<int>(state) + 1);
            EXPECT_EQ(pty.PairColors(pair), entry) << "pair " << pair;
        }
    }
    // Two concrete pairs checked against fixed numbers: pair 1 is role 0 state 0, pair 34 is role
    // 3 state 3.
    EXPECT_EQ(pty.PairColors(1), (std::pair<short, short>{238, 235}));
    EXPECT_EQ(pty.PairColors(34), (std::pair<short, short>{100, 228}));
    const std::vector<std::pair<short, short>> plain = {{196, 0}, {46, 0}, {226, 0}, {255, 0},
                                                        {209, 0}, {196, 0}, {27, 0},  {9, 235}};
    // The eight plain colours sit at pairs 100 to 107, registered with the same colours GetColor
    // reports.
    for (int c = 0; c < 8; ++c) {
        const auto color = static_cast<GColor>(c);
        EXPECT_EQ(guicore::ConsoleColorIndex(color), 100 + c);
        EXPECT_EQ(guicore::GetColor(color), plain[static_cast<std::size_t>(c)]);
        EXPECT_EQ(pty.PairColors(100 + c), plain[static_cast<std::size_t>(c)]);
    }
    // Colour value 8, past the eight registered, still gets {15, 0} from GetColor.
    EXPECT_EQ(guicore::GetColor(static_cast<GColor>(8)), (std::pair<short, short>{15, 0}));
}

// Without a 256-colour palette, selection and marking show as reverse video and underline instead
// of colours.
TEST(Colours, TerminalsWithFewerColoursFallBackToBasicColoursAndReverseVideo) {
    for (const char* type : {"xterm", "screen", "linux"}) {
        SCOPED_TRACE(type);
        PtyScreen pty(24, 80, type);
        EXPECT_FALSE(guicore::FullPalette());

        guicore::GMenu menu({0, 0}, "Ops", 15);
        menu.setItemData({"first", "second"});
        menu.index = 0;
        menu.markedItem = 1;
        DrawOn(pty, menu);
        // Every drawn cell stays readable: its pair's colours differ.
        for (int row = 0; row < 4; ++row) {
            for (int column = 0; column < 15; ++column) {
                const auto colors = pty.PairColors(pty.Cell(row, column).pair);
                EXPECT_NE(colors.first, colors.second) << row << "," << column;
            }
        }
        EXPECT_TRUE(pty.Cell(1, 1).reverse);     // the selected entry
        EXPECT_FALSE(pty.Cell(2, 1).reverse);
        EXPECT_TRUE(pty.Cell(2, 1).underline);   // the marked entry

        struct Plain {
            GColor color;
            short foreground;
        };
        // Curses numbers its basic colours red 1, green 2, yellow 3, blue 4, white 7; FailureRed
        // falls back to the same red as Red.
        for (const Plain p : {Plain{GColor::Red, 1}, Plain{GColor::Green, 2}, Plain{GColor::Yellow, 3},
                              Plain{GColor::White, 7}, Plain{GColor::Blue, 4}, Plain{GColor::FailureRed, 1}}) {
            pty.Clear();
            guicore::SetColor(p.color);
            guicore::DrawTextAt({0, 0}, "x");
            EXPECT_EQ(pty.PairColors(pty.Cell(0, 0).pair), (std::pair<short, short>{p.foreground, 0}));
        }
    }
}

TEST(Widgets, TitledButtonDrawsBorderTitleAndInteriorInTheColoursOfItsState) {
    PtyScreen pty(24, 80);
    // Position {0, 4} with width 12 and height 4 puts the box on rows 4 to 7 and columns 0 to 11.
    guicore::GTitleButton button({{0, 4}, {0, 0}, 12, 4}, "Logger");
    for (const bool highlighted : {false, true}) {
        SCOPED_TRACE(highlighted);
        button.highlighted = highlighted;
        DrawOn(pty, button);
        const int state = highlighted ? 1 : 0;
        EXPECT_EQ(LineAt(pty, 4, 0), 'l');
        EXPECT_EQ(LineAt(pty, 4, 11), 'k');
        EXPECT_EQ(LineAt(pty, 7, 0), 'm');
        EXPECT_EQ(LineAt(pty, 7, 11), 'j');
        // The bracketed title starts in column 1 and the top border resumes right after it, at
        // column 9.
        EXPECT_EQ(pty.Text(4, 1, 8), "[Logger]");
        EXPECT_EQ(LineAt(pty, 4, 9), 'q');
        EXPECT_EQ(LineAt(pty, 7, 5), 'q');
        EXPECT_EQ(LineAt(pty, 5, 0), 'x');
        EXPECT_EQ(LineAt(pty, 6, 11), 'x');
        EXPECT_EQ(pty.Text(5, 1, 10), std::string(10, ' '));
        // Border, interior and title use roles 0, 1 and 2, each shifted by the button's state.
        EXPECT_EQ(pty.Cell(4, 0).pair, 1 + state);    // border
        EXPECT_EQ(pty.Cell(5, 5).pair, 11 + state);   // interior
        EXPECT_EQ(pty.Cell(4, 2).pair, 21 + state);   // title
        EXPECT_EQ(LineAt(pty, 8, 0), '.');            // nothing below the box
    }
}

TEST(Widgets, MenuEntriesSelectionAndAnEmptyMenu) {
    PtyScreen pty(24, 80);
    guicore::GMenu menu({2, 1}, "Device Menu", 15);
    // With no entries there is no selected index: -1.
    EXPECT_EQ(menu.lastIndex, -1);
    menu.setItemData({});
    // An empty menu is just its top and bottom border: 2 rows.
    EXPECT_EQ(menu.height, 2);
    DrawOn(pty, menu);
    EXPECT_EQ(LineAt(pty, 1, 2), 'l');
    EXPECT_EQ(LineAt(pty, 2, 2), 'm');
    EXPECT_EQ(LineAt(pty, 2, 16), 'j');
    EXPECT_EQ(LineAt(pty, 3, 2), '.');

    menu.setItemData({" Grab ", "a name of twenty byt"});
    EXPECT_EQ(menu.height, 4);
    // At -1, decIndex stays put; once at 0 it cannot go below 0, and incIndex stops at the last
    // entry.
    menu.decIndex();
    EXPECT_EQ(menu.index, -1);
    menu.incIndex();
    EXPECT_EQ(menu.index, 0);
    menu.decIndex();
    EXPECT_EQ(menu.index, 0);
    menu.incIndex();
    menu.incIndex();
    EXPECT_EQ(menu.index, 1);  // no wrap-around
    menu.markedItem = 0;
    DrawOn(pty, menu);
    // The interior is 13 columns (15 minus two borders): " Grab " is padded, the 20-byte name cut
    // to its first 13 bytes.
    EXPECT_EQ(pty.Text(2, 3, 13), " Grab        ");
    EXPECT_EQ(pty.Text(3, 3, 13), "a name of twe");
    EXPECT_EQ(LineAt(pty, 3, 16), 'x');
    // Marked and selected entries share role 3 and differ only in state (2 and 1).
    EXPECT_EQ(pty.Cell(2, 3).pair, 33);  // marked
    EXPECT_EQ(pty.Cell(3, 3).pair, 32);  // selected
}

TEST(Widgets, AdjustStringCutsOrPads) {
    EXPECT_EQ(guicore::AdjustString(" Grab ", 13), " Grab        ");
    EXPECT_EQ(guicore::AdjustString("twenty bytes of name", 13), "twenty bytes ");
    EXPECT_EQ(guicore::AdjustString("", 0), "");
    // Centred x is 6 minus half of 9 characters (4): 2; the row stays 3.
    EXPECT_EQ(guicore::CenterPos({6, 3}, "123456789"), (Position{2, 3}));
}

TEST(Widgets, ModeListShowsLiveTheSimulationTitleLineAndTheNames) {
    PtyScreen pty(24, 80);
    // Empty data is 4 rows (title border, LIVE line, Simulation line, bottom border); each name
    // adds one row, so two names give 6.
    terminal::GModeList list({0, 0}, 15);
    list.RefreshData({});
    EXPECT_EQ(list.height, 4);
    list.RefreshData({"a.png", "b.png"});
    EXPECT_EQ(list.height, 6);
    DrawOn(pty, list);
    EXPECT_EQ(pty.Text(0, 1, 6), "[Mode]");
    EXPECT_EQ(pty.Text(1, 1, 13), "* LIVE *     ");
    // Width 15, " Simulation " is 12: one line character, on the right.
    EXPECT_EQ(LineAt(pty, 2, 0), 't');
    EXPECT_EQ(pty.Text(2, 1, 12), " Simulation ");
    EXPECT_EQ(LineAt(pty, 2, 13), 'q');
    EXPECT_EQ(LineAt(pty, 2, 14), 'u');
    // Pair 41 is role 4, state 0, used for the Simulation line.
    EXPECT_EQ(pty.Cell(2, 3).pair, 41);
    EXPECT_EQ(pty.Text(3, 1, 5), "a.png");
    EXPECT_EQ(pty.Text(4, 1, 5), "b.png");
    EXPECT_EQ(LineAt(pty, 5, 0), 'm');
}

TEST(Widgets, TextsStopAtTheRightEdgeAndShowOnlyPrintableBytes) {
    PtyScreen pty(24, 80);
    pty.Clear();
    // From column 75 on 80 columns only 5 characters fit; the rest is dropped, not wrapped.
    guicore::DrawTextAt({75, 3}, "abcdefghij");
    EXPECT_EQ(pty.Text(3, 75, 5), "abcde");
    EXPECT_EQ(pty.Text(4, 0, 5), "     ");  // nothing wrapped onto the next row

    guicore::DrawTextAt({0, 5}, std::string("a\tb\nc\x1b") + "[31m\x7f\x80\xff" + "%d%n");
    // Tab, newline, ESC, DEL and the bytes 0x80 and 0xff each become one '?', and the % sequences
    // appear literally: 1+1+1+1+1+1+4+3+4 = 17 cells.
    EXPECT_EQ(pty.Text(5, 0, 17), "a?b?c?[31m???%d%n");
    // The newline did not move output to the next row.
    EXPECT_EQ(pty.Text(6, 0, 3), "   ");

    guicore::DrawTextAt({0, 30}, "below the screen");  // a row outside draws nothing
    guicore::DrawTextCenteredAt({6, 7}, "123456789");
    EXPECT_EQ(pty.Text(7, 2, 9), "123456789");

    // A box crossing the right edge keeps to its rows.
    guicore::GTitleButton wide({{70, 10}, {0, 0}, 20, 3}, "a long title");
    DrawOn(pty, wide);
    EXPECT_EQ(LineAt(pty, 10, 70), 'l');
    EXPECT_EQ(pty.Text(10, 71, 9), "[a long t");
    // The right border would lie past the screen edge, so no vertical line is drawn in the last
    // column.
    EXPECT_EQ(LineAt(pty, 11, 79), '.');
    EXPECT_EQ(pty.Text(11, 0, 10), std::string(10, ' '));
    EXPECT_EQ(pty.Text(12, 0, 10), std::string(10, ' '));
}
