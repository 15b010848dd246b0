// The logger hub and its buffers.
#include "modcontrol/logger_manager.h"

#include <algorithm>
#include <optional>

namespace modcontrol {

// Static state shared by every thread: the installed sinks, the address of each sink's owner, and
// a per-owner count of calls in flight. All of it is guarded by mutex_, and callEnded_ wakes the
// clears that are waiting for those counts to drop to zero.
std::mutex LoggerManager::mutex_;
std::condition_variable LoggerManager::callEnded_;
LoggerManager::EventSink LoggerManager::s_log_event_callback;
LoggerManager::StatusSink LoggerManager::s_log_status_callback;
const void* LoggerManager::eventOwner_ = nullptr;
const void* LoggerManager::statusOwner_ = nullptr;
LoggerManager::Calls LoggerManager::eventCalls_;
LoggerManager::Calls LoggerManager::statusCalls_;

// Counts one call of an owner's sink from its start (under the hub's lock) to
// its end, also when the sink throws.
class LoggerManager::CallScope {
public:
    // The constructor raises the count without locking because it is only emplaced while the
    // caller holds mutex_. The destructor runs after the sink call, outside that lock, so it takes
    // the lock itself.
    CallScope(Calls& calls, const void* owner) : calls_(calls), owner_(owner) { ++calls_[owner_]; }
    ~CallScope() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Erasing at zero is what WaitForCalls tests for: an owner with no entry has no call
            // in flight. The notify comes after the lock is released and wakes every waiting
            // clear, and each one rechecks its own owner.
            if (--calls_[owner_] == 0) calls_.erase(owner_);
        }
        callEnded_.notify_all();
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    Calls& calls_;
    const void* owner_;
};

void LoggerManager::WaitForCalls(std::unique_lock<std::mutex>& lock, const Calls& calls, const void* owner) {
    // Sleeps with mutex_ released until no call counted under `owner` remains; returns at once if
    // there is none.
    callEnded_.wait(lock, [&] { return calls.find(owner) == calls.end(); });
}

void LoggerManager::LogEvent(std::shared_ptr<EventMessage> event) {
    std::optional<CallScope> scope;  // ends after the sink's copy is gone
    EventSink sink;
    {
        // The sink is copied and its call counted under one lock. A clear that gets the lock after
        // this block waits for this call. A clear that got it before leaves no sink to copy, so
        // the event is dropped.
        std::lock_guard<std::mutex> lock(mutex_);
        if (!s_log_event_callback) return;
        sink = s_log_event_callback;
        scope.emplace(eventCalls_, eventOwner_);
    }
    // The sink runs outside mutex_, so a sink that logs again does not try to take a lock its own
    // thread already holds.
    sink(std::move(event));
}

void LoggerManager::LogEvent(EventMsgType type, const std::string& source, const std::string& message,
                             const std::string& details) {
    LogEvent(std::make_shared<EventMessage>(type, source, message, details));
}

void LoggerManager::LogStatus(std::shared_ptr<ModuleStatus> status) {
    std::optional<CallScope> scope;  // ends after the sink's copy is gone
    StatusSink sink;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!s_log_status_callback) return;
        sink = s_log_status_callback;
        scope.emplace(statusCalls_, statusOwner_);
    }
    sink(std::move(status));
}

void LoggerManager::LogStatus(std::string name, ModuleStatusType type, std::string text) {
    LogStatus(std::make_shared<ModuleStatus>(std::move(name), type, std::move(text)));
}

// Replaces any earlier sink and owner. The earlier owner's calls still in flight keep their
// counts, so that owner's clear still waits for them.
void LoggerManager::SetEventSink(EventSink sink, const void* owner) {
    std::lock_guard<std::mutex> lock(mutex_);
    s_log_event_callback = std::move(sink);
    eventOwner_ = owner;
}

void LoggerManager::SetStatusSink(StatusSink sink, const void* owner) {
    std::lock_guard<std::mutex> lock(mutex_);
    s_log_status_callback = std::move(sink);
    statusOwner_ = owner;
}

// Only the recorded owner removes the sink, so destroying an older buffer leaves a newer one
// installed. Every caller still waits for the calls counted under its own address, so once this
// returns, no call into `owner` is running and none can start.
void LoggerManager::ClearEventSink(const void* owner) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (eventOwner_ == owner) {
        s_log_event_callback = nullptr;
        eventOwner_ = nullptr;
    }
    WaitForCalls(lock, eventCalls_, owner);
}

void LoggerManager::ClearStatusSink(const void* owner) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (statusOwner_ == owner) {
        s_log_status_callback = nullptr;
        statusOwner_ = nullptr;
    }
    WaitForCalls(lock, statusCalls_, owner);
}

// Capacity is at least 1, so a zero or negative request still keeps the newest event. Registering
// here makes this buffer the target of every later LogEvent and displaces any earlier buffer.
EventBuffer::EventBuffer(int capacity) : capacity_(std::max(1, capacity)) {
    LoggerManager::SetEventSink([this](std::shared_ptr<EventMessage> e) { LogEvent(std::move(e)); }, this);
}

EventBuffer::~EventBuffer() { LoggerManager::ClearEventSink(this); }

void EventBuffer::LogEvent(std::shared_ptr<EventMessage> event) {
    if (!event) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // An event equal to the newest entry in type, source, message and details (time ignored) only
    // raises that entry's count. For example, A, A, B gives the entries A:2 and B:1.
    if (!entries_.empty()) {
        EventMessage& newest = *entries_.back();
        if (newest.type == event->type && newest.source == event->source &&
            newest.message == event->message && newest.details == event->details) {
            ++newest.count;
            return;
        }
    }
    entries_.push_back(std::move(event));
    // The event is pushed first and the oldest trimmed after, so the size never stays above
    // capacity. With capacity 1000, the 1001st distinct event drops entry 0.
    if (static_cast<int>(entries_.size()) > capacity_) entries_.pop_front();
}

int EventBuffer::Size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(entries_.size());
}

std::vector<std::shared_ptr<EventMessage>> EventBuffer::GetEventMsgs(int first, int count) {
    std::vector<std::shared_ptr<EventMessage>> out;
    if (count <= 0) return out;
    std::lock_guard<std::mutex> lock(mutex_);
    // The bounds are computed in long long so first + count cannot overflow int: first 1 and count
    // INT_MAX give end = min(2147483648, size) = size. A negative first is clipped to 0 only for
    // begin, so over ten entries, first -2 and count 5 yield entries 0 to 2.
    const long long size = static_cast<long long>(entries_.size());
    const long long begin = std::max<long long>(first, 0);
    const long long end = std::min<long long>(static_cast<long long>(first) + count, size);
    // Each entry is copied, so callers get snapshots that later folds into the stored entry do not
    // change.
    for (long long i = begin; i < end; ++i) out.push_back(std::make_shared<EventMessage>(*entries_[i]));
    return out;
}

std::vector<std::shared_ptr<EventMessage>> EventBuffer::GetEventMsgs(int first, int count, std::size_t textLimit) {
    std::vector<std::shared_ptr<EventMessage>> out;
    if (count <= 0) return out;
    std::lock_guard<std::mutex> lock(mutex_);
    const long long size = static_cast<long long>(entries_.size());
    const long long begin = std::max<long long>(first, 0);
    const long long end = std::min<long long>(static_cast<long long>(first) + count, size);
    for (long long i = begin; i < end; ++i) {
        const EventMessage& e = *entries_[i];
        // Source, message and details are each cut to at most textLimit bytes. Time and count are
        // copied afterwards because the constructor stamps the current time and a count of 1.
        auto cut = std::make_shared<EventMessage>(e.type, e.source.substr(0, textLimit), e.message.substr(0, textLimit),
                                                  e.details.substr(0, textLimit));
        cut->time = e.time;
        cut->count = e.count;
        out.push_back(std::move(cut));
    }
    return out;
}

StatusBuffer::StatusBuffer() {
    LoggerManager::SetStatusSink([this](std::shared_ptr<ModuleStatus> s) { LogStatus(std::move(s)); }, this);
}

StatusBuffer::~StatusBuffer() { LoggerManager::ClearStatusSink(this); }

void StatusBuffer::LogStatus(std::shared_ptr<ModuleStatus> status) {
    if (!status) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // Keeps one entry per name: a later status replaces the earlier one, whatever its type.
    statuses_[status->name] = std::move(status);
}

std::shared_ptr<ModuleStatus> StatusBuffer::GetStatusMsg(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = statuses_.find(name);
    // Returns the stored status itself rather than a copy, or nullptr for a name never logged.
    return it == statuses_.end() ? nullptr : it->second;
}

}  // namespace modcontrol
