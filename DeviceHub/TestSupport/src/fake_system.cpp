// The fake system's facade.
#include "testsupport/fake_system.h"

namespace testsupport {

// Logs "system.<op>", then runs the op's failure hook, which may throw before the method has any
// effect.
void FakeSystem::Call(const std::string& op) {
    Record(log, "system." + op);
    auto it = failures.find(op);
    if (it != failures.end() && it->second) it->second();
}

std::vector<std::shared_ptr<devicehub::Device>> FakeSystem::GetDevices() {
    Call("GetDevices");
    return devices;
}

void FakeSystem::StatusChanged(std::vector<std::string> names) {
    Call("StatusChanged");
    statusChanges.push_back(std::move(names));
}

std::vector<FakeSystem::TaskPtr> FakeSystem::GetTasks() {
    Call("GetTasks");
    // Takes the queued tasks and leaves the queue empty, so each task is returned once.
    return std::exchange(frontend.tasks, {});
}

bool FakeSystem::GetTerminationRequest() {
    Call("GetTerminationRequest");
    return terminationRequest;
}

}  // namespace testsupport
