// The process-wide logger hub and the event and status buffers that can be its sinks.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "modcontrol/event_message.h"
#include "modcontrol/module_status.h"

namespace modcontrol {

// One event sink and one status sink; items are dropped while none is
// installed. Sinks are called on the logging thread, outside the hub's lock.
// Clearing a sink waits until every call of its owner's sink still in flight
// has returned, so the owner may be destroyed right after clearing while
// other threads log. A sink must therefore never clear (or destroy the owner
// of) a sink itself. Any thread may call every member.
class LoggerManager {
public:
    using EventSink = std::function<void(std::shared_ptr<EventMessage>)>;
    using StatusSink = std::function<void(std::shared_ptr<ModuleStatus>)>;

    static void LogEvent(std::shared_ptr<EventMessage> event);
    static void LogEvent(EventMsgType type, const std::string& source, const std::string& message,
                         const std::string& details);
    static void LogStatus(std::shared_ptr<ModuleStatus> status);
    static void LogStatus(std::string name, ModuleStatusType type, std::string text);

    // Installs a sink; `owner` identifies who installed it, so that only the
    // owner's own removal clears it.
    static void SetEventSink(EventSink sink, const void* owner);
    static void SetStatusSink(StatusSink sink, const void* owner);
    // Removes the owner's sink, if it is still installed, and returns once no
    // call of a sink the owner installed is running (also of one already
    // replaced by another owner's).
    static void ClearEventSink(const void* owner);
    static void ClearStatusSink(const void* owner);

private:
    // Calls in flight per owner.
    using Calls = std::map<const void*, int>;
    class CallScope;
    static void WaitForCalls(std::unique_lock<std::mutex>& lock, const Calls& calls, const void* owner);

    static std::mutex mutex_;
    static std::condition_variable callEnded_;
    static EventSink s_log_event_callback;
    static StatusSink s_log_status_callback;
    static const void* eventOwner_;
    static const void* statusOwner_;
    static Calls eventCalls_;
    static Calls statusCalls_;
};

// A bounded store of recent events that folds an event equal to the newest
// entry into that entry's repeat count. It is the logger hub's event sink from
// its construction; its destruction removes the sink and waits for calls of it
// still running. Any thread may call it.
class EventBuffer {
public:
    explicit EventBuffer(int capacity);
    ~EventBuffer();
    EventBuffer(const EventBuffer&) = delete;
    EventBuffer& operator=(const EventBuffer&) = delete;

    void LogEvent(std::shared_ptr<EventMessage> event);
    int Size();
    // Snapshots of the entries first .. first+count-1 that exist, oldest first.
    std::vector<std::shared_ptr<EventMessage>> GetEventMsgs(int first, int count);
    // The same with source, message and details cut to their first `textLimit`
    // bytes: a reader that shows one row per event copies no more than a row
    // holds, however long a logged text is.
    std::vector<std::shared_ptr<EventMessage>> GetEventMsgs(int first, int count, std::size_t textLimit);

private:
    int capacity_;
    std::deque<std::shared_ptr<EventMessage>> entries_;
    std::mutex mutex_;
};

// The latest status per module name; the logger hub's status sink from its
// construction to its destruction, like the event buffer. Any thread may call it.
class StatusBuffer {
public:
    StatusBuffer();
    ~StatusBuffer();
    StatusBuffer(const StatusBuffer&) = delete;
    StatusBuffer& operator=(const StatusBuffer&) = delete;

    void LogStatus(std::shared_ptr<ModuleStatus> status);
    std::shared_ptr<ModuleStatus> GetStatusMsg(const std::string& name);

private:
    std::map<std::string, std::shared_ptr<ModuleStatus>> statuses_;
    std::mutex mutex_;
};

}  // namespace modcontrol
