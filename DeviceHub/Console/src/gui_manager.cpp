// The root of the console's widget tree.
#include "guicore/gui_manager.h"

namespace guicore {

std::shared_ptr<GuiElement> GUIManager::rootElement_;

}  // namespace guicore
