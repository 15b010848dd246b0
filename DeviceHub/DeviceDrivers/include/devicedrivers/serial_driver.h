// The driver of the controller box on a USB serial line: port search, identification, ';'-framed messages.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devicedrivers/line_control.h"
#include "hubsystem/dh_driver.h"
#include "hubsystem/serial_module_status.h"
#include "hubsystem/settings.h"

namespace devicehub {

// How long the driver waits and how often it retries. The defaults are the
// service's; tests shorten them.
struct SerialTimings {
    std::chrono::milliseconds pulseStep{100};     // each of the three modem-line steps
    std::chrono::milliseconds identifyWait{500};  // after the pulse, before reading
    int searchReadRetries = 5;
    std::chrono::milliseconds searchReadWait{25};
    int cycleReadRetries = 5;                     // Cycle, GetAnyMsg and GetResponseMsg reads
    std::chrono::milliseconds cycleReadWait{5};
    int anyMsgAttempts = 50;
    std::chrono::milliseconds anyMsgSleep{5};
    int responseAttempts = 1000;
    std::chrono::milliseconds responseSleep{1};
    std::chrono::milliseconds searchPeriod{1000};  // between search passes that found nothing
    // Longest a SendMsg may take: a box that stops reading its line must not
    // hold the driver's lock (and with it the hub) for ever.
    std::chrono::milliseconds writeTimeout{1000};
};

struct SerialDriverOptions {
    std::string searchDirectory = "/dev";
    SerialTimings timings;
    std::shared_ptr<LineControl> lineControl;  // empty: PosixLineControl()
};

// Finds the controller on a worker thread of its own, then exchanges
// ';'-terminated messages with it. The hub thread calls Cycle, GetStatus,
// Reconnect, DeInit and the message operations; the search never holds the
// driver's lock while it opens, pulses or reads a port, so none of those
// calls waits for a search pass.
class SerialDriver : public DHDriver<SerialModuleStatus> {
public:
    explicit SerialDriver(SerialSettings settings, SerialDriverOptions options = {});
    ~SerialDriver() override;
    SerialDriver(const SerialDriver&) = delete;
    SerialDriver& operator=(const SerialDriver&) = delete;

    // Reads waiting bytes into the queue while connected; read errors pass on.
    void Cycle() override;
    // A fresh record: empty name, type 0 when connected else 1, the last identified version.
    std::shared_ptr<SerialModuleStatus> GetStatus() override;
    // Liveness check or commit of a found controller; starts a search when down.
    void Reconnect() override;
    // Stops the search and releases the port.
    void DeInit() override;

    // Writes `text` exactly as given (callers end it with ';'). A write that
    // misses the write deadline releases the port: later sends fail, and the
    // next Reconnect reports the link down and searches again.
    void SendMsg(const std::string& text);
    // Oldest queued message, or "" when the queue is empty.
    std::string PopMessage();
    // Waits for the next non-empty message; empty messages are dropped.
    std::string GetAnyMsg();
    // Waits for `required`; other non-empty messages fail unless `tolerate`.
    std::string GetResponseMsg(std::string required, bool tolerate);

    // Stops a running search and takes `fd`, an open line, through the same
    // identification a search gives a port: when the box identifies itself,
    // the line becomes the pending connection that the next Reconnect
    // commits. For harnesses that stand in for the port search; the driver
    // owns and closes `fd`. Hub thread.
    bool AdoptLine(int fd);

    // Candidate controller ports in `directory`, in the order they are tried.
    static std::vector<std::string> CandidatePorts(const std::string& directory);

    static constexpr const char* kAnyMsgTimeout = "Serial msg response (AnyMsg) timeout.";
    static constexpr const char* kTerminatorTimeout = "Serial message timeout: missing ';' terminator.";

private:
    // An open port together with its own I/O context and the unterminated tail
    // of what was read from it; defined in the source so Boost stays out of here.
    struct Port;

    struct Found {
        std::shared_ptr<Port> port;
        ProtocolVersion version = ProtocolVersion::Unknown;
        std::deque<std::string> messages;  // read together with the identifying one
    };

    void ReadMessage(Port& port, std::deque<std::string>& queue, int retries,
                     std::chrono::milliseconds wait);
    std::string ReadAll(Port& port);
    enum class WriteResult { Written, Failed, TimedOut };
    WriteResult WriteAll(Port& port, const std::string& text);
    int BytesAvailable(Port& port);
    void SetDtrRts(Port& port);
    Found FindAndConfigureSerialPort();
    // Pulses, waits and reads an open port; the found controller or nothing.
    Found Identify(std::shared_ptr<Port> port);
    void SetPending(Found found);
    void ConnectWorker();
    void CommitPendingConnection();
    void CheckConnection();
    void StopConnectWorker();

    const SerialDriverOptions options_;
    const std::shared_ptr<LineControl> line_;

    std::deque<std::string> messages;
    bool connected = false;
    ProtocolVersion protocolVersion = ProtocolVersion::Unknown;
    std::shared_ptr<Port> port;
    std::atomic<bool> workerRunning{false};
    std::thread connectWorker;
    std::mutex mutex;  // guards everything above but workerRunning and connectWorker
    bool pendingConnection = false;
    std::shared_ptr<Port> pendingPort;
    ProtocolVersion pendingProtocolVersion = ProtocolVersion::Unknown;

    std::mutex wakeMutex_;              // only for the worker's pause between passes
    std::condition_variable wake_;
};

}  // namespace devicehub
