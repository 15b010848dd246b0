// The simulation list state: "* LIVE *" or one of a device's simulation sources, chosen with Enter.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "statemachine/states.h"
#include "terminal/gmode_list.h"

namespace terminal {

// Up and Down move through "* LIVE *" and the names; Enter marks the entry and
// hands over a T(on, index); Left goes back. The list remembers its last
// choice. T is built from (on, index). Console thread.
template <class S, class T>
class SimulationState : public statemachine::SelectDynamicState<S> {
public:
    using Result = typename statemachine::BaseState<S>::Result;

    // Section 0 of the list holds only "* LIVE *" and section 1 the names; marking (0, 0) makes
    // live the remembered choice before anything is picked.
    explicit SimulationState(std::vector<std::string> names) : statemachine::SelectDynamicState<S>("Simulation") {
        list = std::make_shared<GModeList>(guicore::Position{0, 0}, 15);
        list->RefreshData(std::move(names));
        list->markedSection = 0;
        list->markedItem = 0;
    }

    // The highlight starts on the marked entry, so re-entering the list puts the cursor on the
    // last choice.
    void OnEnter() override {
        list->highlighted = true;
        list->highlightedSection = list->markedSection;
        list->highlightedItem = list->markedItem;
    }

    void OnLeave() override {
        list->highlighted = false;
        // With the section at -1, Up, Down and Enter do nothing until the next OnEnter.
        list->highlightedSection = -1;
        list->highlightedItem = -1;
    }

    std::shared_ptr<guicore::GuiElement> GetDynamicGui() override { return list; }

    Result HandleKeyEvent(const console::KeyEvent& key) override {
        int& s = list->highlightedSection;
        int& e = list->highlightedItem;
        switch (key.type) {
            case console::KeyCode::Up:
                // Up stops at (0, 0), the very first entry. Otherwise it moves up within the
                // section, or to the last entry of the nearest earlier non-empty section; if there
                // is none, it stays.
                if (s < 0 || (s == 0 && e == 0)) break;
                if (e > 0) {
                    --e;
                } else {
                    for (int k = s - 1; k >= 0; --k) {
                        if (!Section(k).empty()) {
                            s = k;
                            e = static_cast<int>(Section(k).size()) - 1;
                            break;
                        }
                    }
                }
                break;
            case console::KeyCode::Down:
                if (s < 0) break;
                // Down moves to the next entry, or to the first entry of the next non-empty
                // section, and stays at the last one. With names {"A", "B"}: (0, 0) goes to (1,
                // 0), then (1, 1), then stays.
                if (e + 1 < static_cast<int>(Section(s).size())) {
                    ++e;
                } else {
                    for (int k = s + 1; k < static_cast<int>(list->sections.size()); ++k) {
                        if (!Section(k).empty()) {
                            s = k;
                            e = 0;
                            break;
                        }
                    }
                }
                break;
            case console::KeyCode::Left:
                OnLeave();
                return {statemachine::Signal::Back, nullptr};
            case console::KeyCode::Enter:
                if (s < 0) break;
                list->markedSection = s;
                list->markedItem = e;
                // The mark is set even without a sink. Choosing "* LIVE *" builds T(false, 0);
                // choosing "B" builds T(true, 1).
                if (this->taskSink) this->taskSink(std::make_shared<T>(s != 0, e));
                break;
            default:
                break;
        }
        return {statemachine::Signal::None, nullptr};
    }

    std::shared_ptr<GModeList> list;

private:
    const std::vector<std::string>& Section(int k) const { return list->sections[static_cast<std::size_t>(k)]; }
};

}  // namespace terminal
