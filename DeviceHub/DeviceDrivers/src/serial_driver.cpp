// The serial driver of the controller box.
#include "devicedrivers/serial_driver.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <boost/asio/io_context.hpp>
#include <boost/asio/serial_port.hpp>
#include <filesystem>
#include <iostream>
#include <set>
#include <stdexcept>

#include "devicedrivers/serial_framing.h"
#include "modcontrol/logger_manager.h"

namespace devicehub {

namespace asio = boost::asio;

// Owns one open serial line and the unterminated bytes read from it; fd() gives the native
// descriptor that the line-control calls and the raw writes use.
struct SerialDriver::Port {
    // Members go in reverse order: the port closes before its context goes.
    std::shared_ptr<asio::io_context> io = std::make_shared<asio::io_context>();
    asio::serial_port serial{*io};
    std::string tail;  // bytes after the last ';' read so far

    int fd() { return serial.native_handle(); }
};

namespace {

// Zero or negative durations return at once, so a timing set to zero removes that wait.
void Pause(std::chrono::milliseconds ms) {
    if (ms.count() > 0) std::this_thread::sleep_for(ms);
}

// Waits until the descriptor takes bytes again; false once the deadline passed.
bool WaitWritable(int fd, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Rounding up keeps a deadline less than a millisecond away from becoming a zero timeout
        // that would spin; each poll is capped at 60 s and the loop polls again until the
        // deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLOUT, 0};
        const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
        if (n > 0) return true;
        // EINTR polls again with what is left of the deadline; other poll errors give up. An error
        // state on the descriptor also ends the poll with n > 0, and the following write reports
        // it.
        if (n < 0 && errno != EINTR) return false;
    }
}

}  // namespace

// A missing lineControl option falls back to the shared POSIX calls, so line_ is never null
// afterwards.
SerialDriver::SerialDriver(SerialSettings /*settings*/, SerialDriverOptions options)
    : options_(std::move(options)),
      line_(options_.lineControl ? options_.lineControl : PosixLineControl()) {}

// The worker thread uses this object, so it is stopped and joined before the members go.
SerialDriver::~SerialDriver() { StopConnectWorker(); }

// Lists, as full paths, the entries whose names begin with one of the USB serial prefixes; "/dev"
// with "tty.usbmodem1" gives "/dev/tty.usbmodem1". The set removes duplicates and sorts, so ports
// are probed in name order. directory_iterator throws when the directory cannot be listed.
std::vector<std::string> SerialDriver::CandidatePorts(const std::string& directory) {
    static constexpr std::array<std::string_view, 4> prefixes{"tty.usbserial", "tty.usbmodem",
                                                              "cu.usbserial", "cu.usbmodem"};
    std::string base = directory;
    // Adds the separator only when missing, so "/dev" and "/dev/" give the same paths.
    if (base.empty() || base.back() != '/') base += '/';
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        for (auto prefix : prefixes) {
            // A name shorter than the prefix compares unequal, so it is skipped.
            if (name.compare(0, prefix.size(), prefix) == 0) {
                found.insert(base + name);
                break;
            }
        }
    }
    return {found.begin(), found.end()};
}

// A failed FIONREAD counts as nothing waiting, so ReadMessage then returns without reading.
int SerialDriver::BytesAvailable(Port& p) {
    int count = 0;
    return line_->BytesWaiting(p.fd(), count) ? count : 0;
}

// One read_some of at most 256 bytes; end of file is not an error here and yields whatever was
// read, possibly nothing.
std::string SerialDriver::ReadAll(Port& p) {
    std::array<char, 256> data;
    boost::system::error_code ec;
    const std::size_t n = p.serial.read_some(asio::buffer(data), ec);
    if (ec && ec != asio::error::eof) throw std::runtime_error("ReadlAll Exception: " + ec.message());
    return std::string(data.data(), n);
}

// Reads what is waiting and, while the last byte is not ';', up to `retries` more times after
// pausing `wait`. Example: "OK", then ";" after one pause, ends the loop with "OK;". The bytes
// then go through the port's tail into `queue`; if they still end unterminated, the complete
// messages are queued and the rest waits in the tail before kTerminatorTimeout is thrown.
void SerialDriver::ReadMessage(Port& p, std::deque<std::string>& queue, int retries,
                               std::chrono::milliseconds wait) {
    if (BytesAvailable(p) <= 0) return;
    std::string bytes;
    try {
        bytes = ReadAll(p);
        // An empty read leaves nothing to frame and would make bytes.back() below undefined.
        if (bytes.empty()) return;
        for (int i = 0; i < retries && bytes.back() != ';'; ++i) {
            Pause(wait);
            if (BytesAvailable(p) > 0) bytes += ReadAll(p);
        }
    } catch (...) {
        // Nothing read is lost: it waits in the tail for the next read.
        p.tail += bytes;
        throw;
    }
    // Complete messages are queued even when the last one is unterminated.
    FrameMessages(p.tail, bytes, queue);
    if (bytes.back() != ';') throw std::runtime_error(kTerminatorTimeout);
}

// Pulses the modem lines with pulseStep after each step: DTR low, RTS high, then RTS low. A failed
// read of the bits skips the pulse; the writes are not checked.
void SerialDriver::SetDtrRts(Port& p) {
    int bits = 0;
    if (!line_->GetModemBits(p.fd(), bits)) {
        std::cerr << "Failed to get modem status" << std::endl;
        return;
    }
    const auto step = options_.timings.pulseStep;
    bits &= ~TIOCM_DTR;
    line_->SetModemBits(p.fd(), bits);
    Pause(step);
    bits |= TIOCM_RTS;
    line_->SetModemBits(p.fd(), bits);
    Pause(step);
    bits &= ~TIOCM_RTS;
    line_->SetModemBits(p.fd(), bits);
    Pause(step);
}

// Two passes: the first opens and closes every candidate, keeping those that open; the second
// configures each kept port as 115200 baud, 8 data bits, no parity, one stop bit and no flow
// control, and returns the first that Identify accepts. A port that throws is logged as a warning
// and the next one is tried; an empty Found means none answered.
SerialDriver::Found SerialDriver::FindAndConfigureSerialPort() {
    std::vector<std::string> kept;
    for (const auto& path : CandidatePorts(options_.searchDirectory)) {
        asio::io_context io;
        asio::serial_port probe(io);
        boost::system::error_code ec;
        probe.open(path, ec);
        if (ec) continue;
        try {
            probe.close();
            kept.push_back(path);
        } catch (const std::exception&) {
            std::cout << "Zachytená výnimka3: " << std::endl;
        }
    }

    for (const auto& path : kept) {
        try {
            auto p = std::make_shared<Port>();
            p->serial.open(path);
            p->serial.set_option(asio::serial_port_base::baud_rate(115200));
            p->serial.set_option(asio::serial_port_base::character_size(8));
            p->serial.set_option(
                asio::serial_port_base::flow_control(asio::serial_port_base::flow_control::none));
            p->serial.set_option(asio::serial_port_base::parity(asio::serial_port_base::parity::none));
            p->serial.set_option(
                asio::serial_port_base::stop_bits(asio::serial_port_base::stop_bits::one));
            Found found = Identify(p);
            if (found.port) return found;
        } catch (const std::exception& e) {
            modcontrol::LoggerManager::LogEvent(modcontrol::EventMsgType::Warning, "SerialDevice",
                                                e.what(), "");
        }
    }
    return {};
}

// After the line pulse and identifyWait, the first message read decides the protocol version, and
// the messages read with it travel on in Found. An unknown version closes the port and returns an
// empty Found. Errors of ReadMessage propagate to the caller.
SerialDriver::Found SerialDriver::Identify(std::shared_ptr<Port> p) {
    const auto& t = options_.timings;
    SetDtrRts(*p);
    Pause(t.identifyWait);
    std::deque<std::string> read;
    ReadMessage(*p, read, t.searchReadRetries, t.searchReadWait);
    ProtocolVersion version = ProtocolVersion::Unknown;
    if (!read.empty()) {
        version = IdentifyController(read.front());
        read.pop_front();
    }
    if (version != ProtocolVersion::Unknown) return Found{p, version, std::move(read)};
    {
        // A failed probe also empties the driver's message queue, under the mutex that guards it.
        std::lock_guard<std::mutex> lock(mutex);
        messages.clear();
    }
    p->serial.close();
    return {};
}

// Hands a found box to the next Reconnect to commit; messages read during identification stay
// queued in order, with the oldest dropped past kSerialQueueLimit.
void SerialDriver::SetPending(Found found) {
    std::lock_guard<std::mutex> lock(mutex);
    pendingPort = std::move(found.port);
    pendingProtocolVersion = found.version;
    pendingConnection = true;
    // Messages of a lost link must not reach the new box's handler.
    messages.clear();
    for (auto& m : found.messages) {
        messages.push_back(std::move(m));
        if (messages.size() > kSerialQueueLimit) messages.pop_front();
    }
}

// Takes ownership of `fd` on every path: it is closed here when Asio cannot assign it, and owned
// by the port otherwise. The search worker is stopped first so it cannot publish a pending port of
// its own. True means the line identified and waits as the pending connection.
bool SerialDriver::AdoptLine(int fd) {
    StopConnectWorker();
    auto p = std::make_shared<Port>();
    boost::system::error_code ec;
    p->serial.assign(fd, ec);
    if (ec) {
        ::close(fd);
        return false;
    }
    Found found;
    try {
        found = Identify(p);
    } catch (const std::exception& e) {
        modcontrol::LoggerManager::LogEvent(modcontrol::EventMsgType::Warning, "SerialDevice", e.what(), "");
    }
    if (!found.port) return false;
    SetPending(std::move(found));
    return true;
}

// Searches once per searchPeriod until a box is found or StopConnectWorker clears workerRunning.
// Each pass first drops any earlier pending port, so only this pass's result is published. On exit
// workerRunning is false, which lets Reconnect start a new worker.
void SerialDriver::ConnectWorker() {
    try {
        while (workerRunning) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                pendingPort.reset();
                pendingProtocolVersion = ProtocolVersion::Unknown;
                pendingConnection = false;
            }
            Found found;
            try {
                found = FindAndConfigureSerialPort();
            } catch (const std::exception&) {
                // e.g. the directory cannot be listed: a pass that found nothing
            }
            if (found.port) {
                SetPending(std::move(found));
                break;
            }
            std::unique_lock<std::mutex> lock(wakeMutex_);
            // The predicate reads the flag that StopConnectWorker sets under this same mutex, so a
            // stop is never missed between the check and the sleep.
            wake_.wait_for(lock, options_.timings.searchPeriod, [this] { return !workerRunning; });
        }
    } catch (...) {
        // Nothing may escape the worker; the next Reconnect starts a new one.
    }
    workerRunning = false;
}

// Runs under mutex, called from Reconnect; the move leaves pendingPort empty.
void SerialDriver::CommitPendingConnection() {
    port = std::move(pendingPort);
    protocolVersion = pendingProtocolVersion;
    pendingProtocolVersion = ProtocolVersion::Unknown;
}

// Reading the modem bits serves as a liveness probe: once the device behind the descriptor is
// gone, the ioctl fails and the port is dropped. A port already dropped, as by a timed-out send,
// also reads as disconnected.
void SerialDriver::CheckConnection() {
    if (!port || !port->serial.is_open() || port->fd() < 0) {
        connected = false;
        return;
    }
    int bits = 0;
    if (!line_->GetModemBits(port->fd(), bits)) {
        port.reset();
        connected = false;
    }
}

void SerialDriver::StopConnectWorker() {
    {
        std::lock_guard<std::mutex> lock(wakeMutex_);
        // Set under wakeMutex_ so the worker cannot test its predicate and then sleep through this
        // notification.
        workerRunning = false;
    }
    wake_.notify_all();
    // Waits for a running search pass to finish; the pass is not interrupted.
    if (connectWorker.joinable()) connectWorker.join();
}

// Errors of ReadMessage, such as kTerminatorTimeout, reach the caller after the lock is released.
void SerialDriver::Cycle() {
    std::lock_guard<std::mutex> lock(mutex);
    if (connected && port) {
        ReadMessage(*port, messages, options_.timings.cycleReadRetries, options_.timings.cycleReadWait);
    }
}

std::shared_ptr<SerialModuleStatus> SerialDriver::GetStatus() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::make_shared<SerialModuleStatus>(
        "", connected ? modcontrol::ModuleStatusType::Connected : modcontrol::ModuleStatusType::Disconnected,
        "", protocolVersion);
}

// A connected line gets a liveness check; otherwise a pending port is committed. Example: the
// first call starts the worker; once the worker publishes a box, the next call commits it and
// starts nothing; a later failed check starts a new search in that same call.
void SerialDriver::Reconnect() {
    bool down = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (connected) {
            CheckConnection();
        } else if (pendingConnection) {
            CommitPendingConnection();
            connected = true;
            pendingConnection = false;
        }
        down = !connected;
    }
    if (down && !workerRunning) {
        // The finished worker's thread object is still joinable, and assigning a new thread over a
        // joinable one would call std::terminate.
        if (connectWorker.joinable()) connectWorker.join();
        workerRunning = true;
        connectWorker = std::thread(&SerialDriver::ConnectWorker, this);
    }
}

// Stops the worker before taking mutex, because the worker's probes take that mutex too and
// joining while holding it could block both.
void SerialDriver::DeInit() {
    StopConnectWorker();
    std::lock_guard<std::mutex> lock(mutex);
    connected = false;
    port.reset();
}

// Writes in chunks of at most 64 KiB, advancing by each partial write. EAGAIN waits for room until
// one deadline shared by all chunks, EINTR retries, and other errors give Failed. Empty text is
// Written at once.
SerialDriver::WriteResult SerialDriver::WriteAll(Port& p, const std::string& text) {
    // The port's descriptor does not block (Asio opens it so), but Asio's own
    // blocking write would wait for a box that stops reading for ever; here
    // the wait ends at the write deadline.
    const auto deadline = std::chrono::steady_clock::now() + options_.timings.writeTimeout;
    std::size_t offset = 0;
    while (offset < text.size()) {
        const std::size_t chunk = std::min<std::size_t>(65536, text.size() - offset);
        const ssize_t written = ::write(p.fd(), text.data() + offset, chunk);
        if (written >= 0) {
            offset += static_cast<std::size_t>(written);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!WaitWritable(p.fd(), deadline)) return WriteResult::TimedOut;
        } else if (errno != EINTR) {
            return WriteResult::Failed;
        }
    }
    return WriteResult::Written;
}

// Throws whenever the text was not all written; only a timeout drops the port.
void SerialDriver::SendMsg(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!connected || !port) throw std::runtime_error("Sending message to serial device while disconnected");
    switch (WriteAll(*port, text)) {
        case WriteResult::Written:
            return;
        case WriteResult::TimedOut:
            // A box that takes no bytes is as good as gone. The port goes now;
            // the status poll's liveness check reports the link down (so the
            // device sees the change) and searches again.
            port.reset();
            break;
        case WriteResult::Failed:
            break;  // an unplugged port is seen by the next liveness check
    }
    throw std::runtime_error("Error writing to serial port");
}

// An empty queue gives "", the same as an empty message.
std::string SerialDriver::PopMessage() {
    std::lock_guard<std::mutex> lock(mutex);
    if (messages.empty()) return "";
    std::string m = std::move(messages.front());
    messages.pop_front();
    return m;
}

// Each of anyMsgAttempts takes the front message and returns it unless it is empty, reads more
// from the port, then sleeps anyMsgSleep outside the lock. Empty messages are discarded. Example:
// 10 attempts of 50 ms give up after about half a second, plus read time, with kAnyMsgTimeout.
// Read errors propagate.
std::string SerialDriver::GetAnyMsg() {
    const auto& t = options_.timings;
    for (int i = 0; i < t.anyMsgAttempts; ++i) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!messages.empty()) {
                std::string m = std::move(messages.front());
                messages.pop_front();
                if (!m.empty()) return m;
            }
            if (port) ReadMessage(*port, messages, t.cycleReadRetries, t.cycleReadWait);
        }
        Pause(t.anyMsgSleep);
    }
    throw std::runtime_error(kAnyMsgTimeout);
}

// Compares the queued message with `required` before each read. With `tolerate`, other messages
// are discarded and the wait goes on; without it, the first non-empty mismatch throws. An empty
// `required` matches at once when nothing is queued.
std::string SerialDriver::GetResponseMsg(std::string required, bool tolerate) {
    const auto& t = options_.timings;
    std::string m = PopMessage();
    for (int i = 0; i < t.responseAttempts; ++i) {
        if (m == required) return m;
        if (!m.empty() && !tolerate) {
            throw std::runtime_error("Serial msg response is: " + m + " But required is: " + required);
        }
        Pause(t.responseSleep);
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (port) ReadMessage(*port, messages, t.cycleReadRetries, t.cycleReadWait);
        }
        m = PopMessage();
    }
    throw std::runtime_error("Serial msg response timeout.  Required msg: " + required);
}

}  // namespace devicehub
