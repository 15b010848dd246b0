// The "terminate" command: asks the hub to end the service.
#pragma once

#include <memory>
#include <string>

#include "hubsystem/qor_system/command_ids.h"
#include "hubsystem/qor_system/frontend_task.h"

namespace veredodiz {

// Queued by a "terminate" request and by the frontend itself when the client
// goes away. The system S provides SetTerminationRequest().
template <class S>
class Terminate : public FrontendTask<S> {
public:
    Terminate() : FrontendTask<S>("Terminate") {}

    void AddOutputData(std::shared_ptr<S> system, typename FrontendTask<S>::ResultMap&,
                       typename FrontendTask<S>::ImageList&) override {
        system->SetTerminationRequest();
    }
    std::string ResponseID() override { return TerminateID; }
};

}  // namespace veredodiz
