// Reading tmux's screen captures: cells, colours and line characters in the forms tmux writes them.
#include <gtest/gtest.h>

#include "testsupport/tmux_pane.h"

using testsupport::CellStyle;
using testsupport::ParseCapture;

TEST(TmuxCapture, ColoursOfEveryFormAndLineCharactersOfBothSets) {
    struct Case {
        const char* what;
        std::string capture;
        std::string row;              // row 0 as read
        std::vector<CellStyle> styles;  // its cells' colours
    };
    const Case cases[] = {
        {"palette colours", "\x1b[38;5;255m\x1b[48;5;237mab", "ab", {{255, 237}, {255, 237}}},
        {"bright and plain colours, then defaults", "\x1b[96m\x1b[40mc\x1b[39;49md", "cd", {{14, 0}, {-1, -1}}},
        {"reset and reverse", "\x1b[91;7me\x1b[0mf", "ef", {{9, -1, true}, {-1, -1}}},
        {"line-drawing set", "\x1b[97m\x0elqk\x0f[", "lqk[", {{15, -1}, {15, -1}, {15, -1}, {15, -1}}},
        {"character set choices", "\x1b(0x\x1b(Bg", "xg", {{}, {}}},
        {"UTF-8 box drawing", "\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x90x\xc3\xa9", "lqkx?",
         {{}, {}, {}, {}, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto snap = ParseCapture(c.capture + "\nsecond\n");
        ASSERT_EQ(snap.rows.size(), 2U);
        EXPECT_EQ(snap.rows[0], c.row);
        EXPECT_EQ(snap.rows[1], "second");
        for (std::size_t i = 0; i < c.styles.size(); ++i) EXPECT_EQ(snap.Style(0, static_cast<int>(i)), c.styles[i]) << i;
        // Past the end of a row: a blank in the default colours.
        EXPECT_EQ(snap.Text(0, static_cast<int>(c.row.size()), 2), "  ");
        EXPECT_EQ(snap.Style(0, 200), CellStyle{});
    }
}
