// The handler interface's own operations: those of a controller that is not there.
#include "hubsystem/qor_system/qor_controller_handler.h"

#include <stdexcept>

namespace veredodiz {

// Two spellings are the system's own texts: each operation keeps its own.
bool QORControllerHandler::GetPedalPushed() { throw std::runtime_error("Serial Device not Connected"); }
void QORControllerHandler::SetPhotoLight(bool) { throw std::runtime_error("Serial Device not Connecte"); }
void QORControllerHandler::SetRingLight(int) { throw std::runtime_error("Serial Device not Connecte"); }
void QORControllerHandler::SetLaser(bool) { throw std::runtime_error("Serial Device not Connecte"); }
bool QORControllerHandler::IsConnected() { return false; }
void QORControllerHandler::SetHighContrast(bool) { throw std::runtime_error("Serial Device not Connected"); }
ControllerCapabilities QORControllerHandler::GetCapabilities() {
    throw std::runtime_error("Serial Device not Connected");
}

}  // namespace veredodiz
