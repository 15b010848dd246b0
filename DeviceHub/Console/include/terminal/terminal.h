// The operator console's runnable: keys to the menu states, a full redraw every 100 ms, and the one-task hand-off to the hub thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "console/console_output.h"
#include "console/key_event.h"
#include "console/keyboard_input.h"
#include "guicore/gui_manager.h"
#include "modcontrol/runnable.h"
#include "modcontrol/task.h"
#include "statemachine/states.h"
#include "terminal/gterminal.h"
#include "terminal/module_choose_state.h"

namespace terminal {

// The console. Building it takes over the screen, starts the keyboard reader
// and installs the event and status sinks; it keeps no reference to the
// system. Its thread runs Cycle every 100 ms. The hub thread takes
// `pending_task` under `mutex` (which guards that slot only) and calls Stop at
// shutdown. Stop and the destructor give the terminal back: the screen is
// ended once, after the console and keyboard threads are both joined.
template <class S>
class Terminal : public modcontrol::Runnable {
public:
    using TaskPtr = std::shared_ptr<modcontrol::Task<S>>;
    using TaskSink = std::function<void(TaskPtr)>;

    // `screen` is where the console runs; the default is the process's own terminal.
    Terminal(std::shared_ptr<S> system, std::string banner, console::ScreenOptions screen = {})
        : modcontrol::Runnable(100) {
        std::vector<std::shared_ptr<statemachine::DynamicState<S>>> modules;
        std::vector<std::string> names;
        const auto manifests = system->GetTerminalManifests();
        for (const auto& manifest : manifests) modules.push_back(manifest->GetDynamicState());
        for (const auto& manifest : manifests) names.push_back(manifest->name);

        console::ConsoleOutput::Init(screen.out, screen.in, screen.type);
        ownsScreen_ = true;
        try {
            keySlot = std::make_shared<std::atomic<console::KeyEvent>>(console::KeyEvent{});
            console::KeyboardInput::Start(keySlot, screen.inputFd);
            auto view = std::make_shared<GTerminal>(std::move(names), std::move(banner));
            guicore::GUIManager::rootElement_ = view;
            currentState = std::make_shared<ModuleChooseState<S>>(MakeTaskSink(), view, std::move(modules));
        } catch (...) {
            // A console that fails half-way still gives the terminal back.
            GiveBackScreen();
            throw;
        }
    }

    ~Terminal() override { Terminal::Stop(); }

    // Stops the console thread, then the keyboard reader, then ends the
    // screen. A second call does nothing more.
    void Stop() override {
        modcontrol::Runnable::Stop();
        GiveBackScreen();
    }

    // One console step: the latest key to the current state, the transition it
    // asks for, then the whole screen drawn anew. Console thread.
    void Cycle() override {
        if (!keySlot || !currentState) return;
        const console::KeyEvent key = keySlot->exchange(console::KeyEvent{});
        auto [signal, returned] = currentState->HandleKeyEvent(key);
        if (signal == statemachine::Signal::Back && currentState->parent) {
            auto next = currentState->parent;
            currentState->OnLeave();
            next->OnEnter();
            currentState = std::move(next);
        } else if (signal == statemachine::Signal::Forward && returned) {
            returned->parent = currentState;
            returned->taskSink = currentState->taskSink;
            currentState->OnLeave();
            returned->OnEnter();
            currentState = std::move(returned);
        }
        if (auto root = guicore::GUIManager::rootElement_) {
            root->RefreshLocalPos({0, 0});
            console::ConsoleOutput::ClearScreen();
            root->Draw();
            console::ConsoleOutput::RedrawScreen();
        }
    }

    // Stores a task for the hub thread. A task still waiting is released
    // unprocessed: the latest wins. Console thread.
    void StoreTask(TaskPtr task) {
        std::lock_guard<std::mutex> lock(mutex);
        pending_task = std::move(task);
    }

    // The sink the console's states call to hand work to the hub thread.
    TaskSink MakeTaskSink() {
        return [this](TaskPtr task) { StoreTask(std::move(task)); };
    }

    std::mutex mutex;
    std::shared_ptr<std::atomic<console::KeyEvent>> keySlot;
    std::shared_ptr<statemachine::BaseState<S>> currentState;
    TaskPtr pending_task;

protected:
    // A console without a screen, for stand-ins that replace the screen work.
    Terminal() : modcontrol::Runnable(100) {}

private:
    // The keyboard reader restores the attributes it saved before the screen
    // is ended, so the shell gets back echo and line editing.
    void GiveBackScreen() {
        if (!std::exchange(ownsScreen_, false)) return;
        console::KeyboardInput::Stop();
        console::ConsoleOutput::End();
    }

    bool ownsScreen_ = false;
};

}  // namespace terminal
