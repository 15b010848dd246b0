// The console's colours: the plain colours of texts and the colours of widget parts by state.
#pragma once

#include <map>
#include <utility>

namespace guicore {

// A plain colour; colour c is the colour pair 100 + c.
enum class GColor : int {
    Red = 0,
    Green = 1,
    Yellow = 2,
    White = 3,
    Orange = 4,
    FailureRed = 5,
    Blue = 6,
    Alert = 7,
};

// The part of a widget that is drawn.
enum class GColorRole : int {
    Border = 0,
    Interior = 1,
    Title = 2,
    Item = 3,
    SectionTitle = 4,
};

// state = highlighted + 2 x marked.
enum class GColorState : int {
    Normal = 0,
    Highlighted = 1,
    Marked = 2,
    HighlightedMarked = 3,
};

// Foreground and background, as numbers of the 256-colour palette.
using GColorEntry = std::pair<short, short>;

// Colours of each role and state on a 256-colour terminal.
extern const std::map<GColorRole, std::map<GColorState, GColorEntry>> colorDefinitions;

// Registers every pair; called once when the screen starts. On a terminal with
// fewer than 256 colours (or too few pairs) the pairs fall back to basic
// colours and highlighted states are shown in reverse video.
void InitColors();
// Makes the pair of `role` in the given state the current drawing attribute.
void SetGColor(GColorRole role, bool highlighted, bool marked);
// Makes the pair of plain colour `color` the current drawing attribute.
void SetColor(GColor color);
// (foreground, background) of a plain colour; (15, 0) outside the table.
GColorEntry GetColor(GColor color);
// (foreground, background) of a plain colour among the eight basic colours.
GColorEntry GetBasicColor(GColor color);
int ConsoleColorIndex(GColor color);
int ColorPairIndex(GColorRole role, GColorState state);
// True when the last InitColors found a terminal with the whole palette.
bool FullPalette();

}  // namespace guicore
