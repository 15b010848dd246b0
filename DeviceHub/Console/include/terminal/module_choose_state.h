// The root state: chooses a device in the button column and shows its menu, or the event log.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "statemachine/states.h"
#include "terminal/gterminal.h"

namespace terminal {

// Up and Down move through the buttons, Right enters the selected device's
// menu. Runs in every console step, also without a key, so the right-hand spot
// always shows what belongs to the selected button. Console thread.
template <class S>
class ModuleChooseState : public statemachine::BaseState<S> {
public:
    using Result = typename statemachine::BaseState<S>::Result;

    // `modules` holds one entry per manifest, empty for a device without a menu.
    ModuleChooseState(typename statemachine::BaseState<S>::TaskSink sink, std::shared_ptr<GTerminal> view,
                      std::vector<std::shared_ptr<statemachine::DynamicState<S>>> modules)
        : terminalView(std::move(view)), moduleStates(std::move(modules)) {
        this->taskSink = std::move(sink);
    }

    Result HandleKeyEvent(const console::KeyEvent& key) override {
        auto& panel = *terminalView->mainPanel;
        if (key.type == console::KeyCode::Up) panel.IndexDec();
        if (key.type == console::KeyCode::Down) panel.IndexInc();
        const int i = panel.index;
        auto& spot = *terminalView->spot;
        if (i <= 0) {
            spot.localPos = {13, 0};
            spot.child = terminalView->logView;
            return {statemachine::Signal::None, nullptr};
        }
        std::shared_ptr<statemachine::DynamicState<S>> module;
        if (i - 1 < static_cast<int>(moduleStates.size())) module = moduleStates[static_cast<std::size_t>(i - 1)];
        if (!module) {
            spot.child.reset();
            return {statemachine::Signal::None, nullptr};
        }
        spot.localPos = {17, 10};
        spot.child = module->GetDynamicGui();
        if (key.type == console::KeyCode::Right) return {statemachine::Signal::Forward, module};
        return {statemachine::Signal::None, nullptr};
    }

    std::shared_ptr<GTerminal> terminalView;
    std::vector<std::shared_ptr<statemachine::DynamicState<S>>> moduleStates;
};

}  // namespace terminal
