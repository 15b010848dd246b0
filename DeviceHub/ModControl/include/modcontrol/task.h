// Units of work processed on the hub thread, and queues of them.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace modcontrol {

// A unit of work processed once by the hub thread; `name` is the event source
// of its report and its errors.
template <class S>
class Task {
public:
    explicit Task(std::string name = {}) : name(std::move(name)) {}
    virtual ~Task() = default;

    virtual std::string GetTaskReport() { return {}; }
    virtual void Process(std::shared_ptr<S> system) = 0;

    std::string name;
};

// A task that does nothing (menu entries without an action).
template <class S>
class EmptyTask : public Task<S> {
public:
    void Process(std::shared_ptr<S>) override {}
};

// A queue of tasks in arrival order. No lock: touched only by the hub thread.
template <class S>
class TaskList {
public:
    virtual ~TaskList() = default;
    virtual void AddTask(std::shared_ptr<Task<S>> task) { tasks.push_back(std::move(task)); }

    std::vector<std::shared_ptr<Task<S>>> tasks;
};

}  // namespace modcontrol
