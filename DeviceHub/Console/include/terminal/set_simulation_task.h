// Base of the console tasks that switch a device between live operation and simulation.
#pragma once

#include <string>
#include <utility>

#include "modcontrol/task.h"

namespace terminal {

// `on` true: simulate source `index`; false: live (the index is then 0).
template <class S>
class SetSimulationTask : public modcontrol::Task<S> {
public:
    SetSimulationTask(std::string name, bool on, int index)
        : modcontrol::Task<S>(std::move(name)), on(on), index(index) {}

    bool on;
    int index;
};

}  // namespace terminal
