// A device's description for the console: its name, the label of its status button, and its menu.
#pragma once

#include <memory>
#include <string>
#include <utility>

namespace statemachine {
template <class S>
class DynamicState;
}

namespace hubsystem {

// Built by the system on the main thread and read by the console while it is built.
template <class S>
class TerminalManifest {
public:
    explicit TerminalManifest(std::string name) : name(std::move(name)) {}
    virtual ~TerminalManifest() = default;

    // A new menu tree on every call; empty for a device without a menu.
    virtual std::shared_ptr<statemachine::DynamicState<S>> GetDynamicState() = 0;

    std::string name;
};

}  // namespace hubsystem
