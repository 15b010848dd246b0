// The emulated device registry's state and look-ups.
#include "pylon_standin/emulated_registry.h"

namespace pylon_emu::detail {

Registry& State() {
    // Never destroyed: cameras held by the process-wide camera registry close
    // into it while static objects are torn down at exit.
    static Registry* registry = new Registry;
    return *registry;
}

Device* Find(int id) {
    auto it = State().devices.find(id);
    return it == State().devices.end() ? nullptr : &it->second;
}

Device& Attached(int id) {
    Device* device = Find(id);
    if (!device || !device->attached) throw GenICam::RuntimeException("Device has been removed.");
    return *device;
}

void MaybeFail(const Device& device, const std::string& operation) {
    auto it = device.failures.find(operation);
    if (it != device.failures.end()) throw GenICam::RuntimeException(it->second);
}

std::string EnumKey(const Device& device, const std::string& feature) {
    if (feature == "TriggerMode" || feature == "TriggerSource") {
        return feature + "/" + device.enums.at("TriggerSelector");
    }
    return feature;
}

}  // namespace pylon_emu::detail
