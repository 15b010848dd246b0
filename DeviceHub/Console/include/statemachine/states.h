// The console's menu states: one is current and reacts to keys; menus enter their children, actions hand over a task.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "console/key_event.h"
#include "guicore/widgets.h"
#include "modcontrol/task.h"

namespace statemachine {

// What a state asks the terminal to do after a key.
enum class Signal : int {
    None = 0,     // stay
    Back = 1,     // return to the parent
    Forward = 2,  // enter the state returned with the signal
};

// Base of every state. The terminal gives an entered state its parent and a
// copy of the task sink; the root gets the sink at construction. Console thread.
template <class S>
class BaseState : public std::enable_shared_from_this<BaseState<S>> {
public:
    using TaskSink = std::function<void(std::shared_ptr<modcontrol::Task<S>>)>;
    using Result = std::pair<Signal, std::shared_ptr<BaseState<S>>>;

    virtual void OnEnter() {}
    virtual void OnLeave() {}
    virtual ~BaseState() = default;
    virtual Result HandleKeyEvent(const console::KeyEvent& key) = 0;

    TaskSink taskSink;
    std::shared_ptr<BaseState<S>> parent;
};

// A state that can be shown inside its parent's view.
template <class S>
class DynamicState : public BaseState<S> {
public:
    // The widget that shows this state; empty when it has none.
    virtual std::shared_ptr<guicore::GuiElement> GetDynamicGui() { return nullptr; }
};

// A state listed by a menu under its title.
template <class S>
class SelectDynamicState : public DynamicState<S> {
public:
    explicit SelectDynamicState(std::string title) : title(std::move(title)) {}

    std::string title;
};

// A menu of child states: Up and Down select, the enter key enters the
// selected child, Left goes back and resets the menu.
template <class S>
class MenuDynamicState : public SelectDynamicState<S> {
public:
    using Result = typename BaseState<S>::Result;

    MenuDynamicState(std::string title, std::vector<std::shared_ptr<SelectDynamicState<S>>> children,
                     console::KeyCode enterKey = console::KeyCode::Enter)
        : SelectDynamicState<S>(std::move(title)), enterKey(enterKey), children(std::move(children)) {
        menuView = std::make_shared<guicore::DynamicGuiElement<guicore::GMenu>>(guicore::Position{0, 0}, this->title, 15);
        childSpot = std::make_shared<guicore::GSpot>();
        childSpot->localPos = {16, 0};
        menuView->child = childSpot;
        std::vector<std::string> titles;
        for (const auto& child : this->children) titles.push_back(child->title);
        menuView->setItemData(std::move(titles));
    }

    // Selects the first entry when the menu was not in use; a menu re-entered
    // from one of its children keeps its selection.
    void OnEnter() override {
        if (menuView->index != -1) return;
        menuView->highlighted = true;
        menuView->index = 0;
        UpdateChild();
    }

    std::shared_ptr<guicore::GuiElement> GetDynamicGui() override { return menuView; }

    // Shows the selected child's view beside the menu; a child without one leaves the place as it was.
    void UpdateChild() {
        auto child = Selected();
        if (!child) return;
        if (auto view = child->GetDynamicGui()) childSpot->child = std::move(view);
    }

    Result HandleKeyEvent(const console::KeyEvent& key) override {
        if (key.type == console::KeyCode::Down) {
            menuView->incIndex();
            UpdateChild();
        } else if (key.type == console::KeyCode::Left) {
            menuView->markedItem = -1;
            childSpot->child.reset();
            menuView->highlighted = false;
            menuView->index = -1;
            return {Signal::Back, nullptr};
        } else if (key.type == console::KeyCode::Up) {
            menuView->decIndex();
            UpdateChild();
        }
        if (key.type == enterKey) {
            if (auto child = Selected()) return {Signal::Forward, child};
        }
        return {Signal::None, nullptr};
    }

    std::shared_ptr<guicore::DynamicGuiElement<guicore::GMenu>> menuView;
    std::shared_ptr<guicore::GSpot> childSpot;
    console::KeyCode enterKey;
    std::vector<std::shared_ptr<SelectDynamicState<S>>> children;

private:
    std::shared_ptr<SelectDynamicState<S>> Selected() const {
        const int i = menuView->index;
        if (i < 0 || i >= static_cast<int>(children.size())) return nullptr;
        return children[static_cast<std::size_t>(i)];
    }
};

// A menu entry that hands a new T to the task sink in the step after it was
// entered, whatever the key, and goes back at once.
template <class S, class T>
class ActionDynamicState : public SelectDynamicState<S> {
public:
    using Result = typename BaseState<S>::Result;
    using SelectDynamicState<S>::SelectDynamicState;

    Result HandleKeyEvent(const console::KeyEvent&) override {
        if (this->taskSink) this->taskSink(std::make_shared<T>());
        return {Signal::Back, nullptr};
    }
};

}  // namespace statemachine
