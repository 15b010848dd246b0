// The colour table and the drawing attributes made from it.
#include "guicore/color_struct.h"

#include <curses.h>

namespace guicore {

namespace {

using R = GColorRole;
using St = GColorState;

// Starts true and is set only by InitColors, so it must run before any attribute is chosen. It
// decides whether the pairs carry the 256-colour table or the eight basic colours.
bool fullPalette_ = true;
// Pairs of the plain colours in the basic mode: 100 and up lie beyond the 64
// pairs of an 8-colour terminal.
constexpr int kBasicPlainPairBase = 50;

// With the full palette, a colour's pair is 100 plus its enum value. In basic mode it is 50 plus
// that value, as long as the terminal has more than 57 pairs; a colour with value 2 gets pair 52.
// With fewer pairs it falls back to pair 0, the terminal's default colours.
int PlainPair(GColor color) {
    if (fullPalette_) return ConsoleColorIndex(color);
    return COLOR_PAIRS > kBasicPlainPairBase + 7 ? kBasicPlainPairBase + static_cast<int>(color) : 0;
}

// A role pair past the terminal's pair count becomes pair 0, so the attribute still works, only
// uncoloured.
int RolePair(GColorRole role, GColorState state) {
    const int pair = ColorPairIndex(role, state);
    return pair < COLOR_PAIRS ? pair : 0;
}

}  // namespace

// Each entry is passed to init_pair as foreground first, then background. Lookups go by role, then
// by state.
const std::map<GColorRole, std::map<GColorState, GColorEntry>> colorDefinitions = {
    {R::Border, {{St::Normal, {238, 235}}, {St::Highlighted, {15, 235}}, {St::Marked, {231, 235}},
                 {St::HighlightedMarked, {231, 235}}}},
    {R::Interior, {{St::Normal, {250, 235}}, {St::Highlighted, {235, 237}}, {St::Marked, {250, 234}},
                   {St::HighlightedMarked, {250, 234}}}},
    {R::Title, {{St::Normal, {250, 235}}, {St::Highlighted, {15, 16}}, {St::Marked, {160, 0}},
                {St::HighlightedMarked, {180, 0}}}},
    {R::Item, {{St::Normal, {255, 237}}, {St::Highlighted, {15, 243}}, {St::Marked, {14, 58}},
               {St::HighlightedMarked, {100, 228}}}},
    {R::SectionTitle, {{St::Normal, {9, 235}}, {St::Highlighted, {9, 233}}, {St::Marked, {9, 235}},
                       {St::HighlightedMarked, {9, 235}}}},
};

// A value outside the switch gets the last return as a fallback.
GColorEntry GetColor(GColor color) {
    switch (color) {
        case GColor::Red: return {196, 0};
        case GColor::Green: return {46, 0};
        case GColor::Yellow: return {226, 0};
        case GColor::White: return {255, 0};
        case GColor::Orange: return {209, 0};
        case GColor::FailureRed: return {196, 0};
        case GColor::Blue: return {27, 0};
        case GColor::Alert: return {9, 235};
    }
    return {15, 0};
}

// Several colours share one of the eight basic colours, so on such terminals they cannot be told
// apart.
GColorEntry GetBasicColor(GColor color) {
    switch (color) {
        case GColor::Red:
        case GColor::FailureRed:
        case GColor::Alert: return {COLOR_RED, COLOR_BLACK};
        case GColor::Green: return {COLOR_GREEN, COLOR_BLACK};
        case GColor::Yellow:
        case GColor::Orange: return {COLOR_YELLOW, COLOR_BLACK};
        case GColor::Blue: return {COLOR_BLUE, COLOR_BLACK};
        case GColor::White: break;
    }
    return {COLOR_WHITE, COLOR_BLACK};
}

int ConsoleColorIndex(GColor color) { return 100 + static_cast<int>(color); }

// The pair is role times ten plus state plus one, so pair 0 is never used. Role 2 in state 3 gives
// pair 24; states must stay below 10 or they collide with the next role.
int ColorPairIndex(GColorRole role, GColorState state) {
    return static_cast<int>(role) * 10 + static_cast<int>(state) + 1;
}

bool FullPalette() { return fullPalette_; }

// The full palette needs 256 colours and enough pairs to reach the highest plain pair, 100 plus
// Alert's value. It must run after start_color, which ConsoleOutput::Init calls just before it.
void InitColors() {
    fullPalette_ = COLORS >= 256 && COLOR_PAIRS > ConsoleColorIndex(GColor::Alert);
    for (const auto& [role, states] : colorDefinitions) {
        for (const auto& [state, entry] : states) {
            const int pair = ColorPairIndex(role, state);
            if (fullPalette_) {
                init_pair(static_cast<short>(pair), entry.first, entry.second);
            } else if (pair < COLOR_PAIRS) {
                init_pair(static_cast<short>(pair), COLOR_WHITE, COLOR_BLACK);
            }
        }
    }
    // Covers the eight GColor values 0 to 7 that the two switches above handle.
    for (int c = 0; c < 8; ++c) {
        const auto color = static_cast<GColor>(c);
        const int pair = PlainPair(color);
        // Pair 0 means the default colours and is left untouched.
        if (pair <= 0) continue;
        const GColorEntry entry = fullPalette_ ? GetColor(color) : GetBasicColor(color);
        init_pair(static_cast<short>(pair), entry.first, entry.second);
    }
}

void SetGColor(GColorRole role, bool highlighted, bool marked) {
    // Highlighted counts 1 and marked counts 2, so both together give state 3 and neither gives 0.
    const auto state = static_cast<GColorState>((highlighted ? 1 : 0) + (marked ? 2 : 0));
    if (fullPalette_) {
        wattrset(stdscr, COLOR_PAIR(ColorPairIndex(role, state)));
        return;
    }
    // Basic colours cannot tell the states apart: the selection shows in
    // reverse video, a marked entry underlined.
    attr_t extra = 0;
    if (highlighted) extra |= A_REVERSE;
    if (marked) extra |= A_UNDERLINE;
    wattrset(stdscr, COLOR_PAIR(RolePair(role, state)) | extra);
}

void SetColor(GColor color) { wattrset(stdscr, COLOR_PAIR(PlainPair(color))); }

}  // namespace guicore
