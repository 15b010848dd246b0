// The list of simulation modes: "* LIVE *", then the simulation sources under a "Simulation" title.
#pragma once

#include <string>
#include <vector>

#include "guicore/widgets.h"

namespace terminal {

// Section 0 holds "* LIVE *", section 1 the names. Console thread.
class GModeList : public guicore::GSubMenu {
public:
    GModeList(guicore::Position position, int width) : GSubMenu(position, "Mode", width) {}

    void RefreshData(std::vector<std::string> names) { setItemData({{"* LIVE *"}, std::move(names)}, {"", "Simulation"}); }
};

}  // namespace terminal
