// The root of the console's widget tree.
#pragma once

#include <memory>

#include "guicore/gui_element.h"

namespace guicore {

// Holds the widget the console draws every step; set once by the terminal and
// kept until program exit. Console thread (set on the main thread before it runs).
class GUIManager {
public:
    static std::shared_ptr<GuiElement> rootElement_;
};

}  // namespace guicore
