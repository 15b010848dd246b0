// The simulated controller.
#include "hubsystem/qor_system/sim_qor_controller.h"

#include <memory>

namespace veredodiz {

// The record is the controller's own from the start, so a status read never
// meets an empty pointer.
SimQorController::SimQorController(std::string name) : SimDevice(std::move(name)) {
    status = std::make_shared<modcontrol::ModuleStatus>(this->name, modcontrol::ModuleStatusType::Simulated, "");
}

}  // namespace veredodiz
