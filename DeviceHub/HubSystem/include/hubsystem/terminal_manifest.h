// A device's description for the console: its name, the label of its status button.
#pragma once

#include <string>
#include <utility>

namespace hubsystem {

// Built by the system on the main thread and read by the console while it is built.
template <class S>
class TerminalManifest {
public:
    explicit TerminalManifest(std::string name) : name(std::move(name)) {}
    virtual ~TerminalManifest() = default;

    std::string name;
};

}  // namespace hubsystem
