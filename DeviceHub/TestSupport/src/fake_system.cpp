// The fake system's facade.
#include "testsupport/fake_system.h"

namespace testsupport {

std::vector<std::shared_ptr<devicehub::Device>> FakeSystem::GetDevices() {
    Record(log, "system.GetDevices");
    return devices;
}

void FakeSystem::StatusChanged(std::vector<std::string> names) {
    Record(log, "system.StatusChanged");
    statusChanges.push_back(std::move(names));
}

std::vector<FakeSystem::TaskPtr> FakeSystem::GetTasks() {
    Record(log, "system.GetTasks");
    return std::exchange(frontend.tasks, {});
}

bool FakeSystem::GetTerminationRequest() {
    Record(log, "system.GetTerminationRequest");
    return terminationRequest;
}

}  // namespace testsupport
