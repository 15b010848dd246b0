// The frontend link's driver: a one-client TCP server (or client) with 4-byte length-prefixed frames.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

#include "hubsystem/dh_driver.h"
#include "hubsystem/settings.h"
#include "modcontrol/module_status.h"

namespace devicehub {

// Bounds that keep one client from stalling or exhausting the service.
struct TcpIpLimits {
    // A frame announcing a longer payload is not read; the link is dropped.
    std::uint32_t maxPayload = 16u * 1024u * 1024u;
    // Once a frame's first byte has arrived, the rest must arrive within this time.
    std::chrono::milliseconds frameRestTimeout{2000};
    // Each send call (one frame, one raw block) must complete within this time.
    std::chrono::milliseconds sendTimeout{5000};
    // Pause before a failed accept is tried again.
    std::chrono::milliseconds acceptRetryPause{100};
};

// Frame on the wire, both directions: payload length N as unsigned 32-bit
// little-endian, then N payload bytes. Raw blocks sent with SendBytes and
// SendData carry no prefix.
//
// Threads: every operation is for the hub thread, except that a worker
// thread of the driver waits for the peer (accept in server modes, connect in
// client mode). While the worker runs, the hub thread leaves the connection
// socket alone: it only touches it while `connected` is set.
//
// A broken link (peer gone, send error or timeout, frame too long or too
// slow) clears `connected` and shuts the socket down, so nothing more is sent
// on it; the hub sees the change at its next status poll (Reconnect).
class TcpIpDriver : public DHDriver<modcontrol::ModuleStatus> {
public:
    // Modes 1 and 2 open, bind and listen at once (errors throw the socket
    // library's error of that step); other modes parse the address.
    explicit TcpIpDriver(const TcpIpSettings& settings, TcpIpLimits limits = {});
    ~TcpIpDriver() override;
    TcpIpDriver(const TcpIpDriver&) = delete;
    TcpIpDriver& operator=(const TcpIpDriver&) = delete;

    // Receives at most one message and hands a non-empty one to messageCallback.
    void Cycle() override;
    std::shared_ptr<modcontrol::ModuleStatus> GetStatus() override;
    // Starts a worker when neither a peer is connected nor one is awaited,
    // then takes the link state into the status.
    void Reconnect() override;
    void DeInit() override { Stop(); }

    // The payload of one frame, or empty when none is waiting. Throws the
    // socket error's text when the peer has gone, and a length error when a
    // frame announces more than maxPayload.
    std::string ReceiveMessage();
    // One frame; silently nothing while no peer is connected.
    void SendStrMessage(const std::string& payload);
    // Raw bytes; nothing while no peer is connected. Throws std::runtime_error
    // with the socket error's text when the send fails or times out.
    void SendBytes(const char* data, unsigned long size);
    // The value's bytes, little-endian; only after a status poll that found the
    // peer connected (otherwise a line on stderr). Errors drop the link silently.
    template <class T>
    void SendData(const T& value);
    // Between these two, every raw send shares one send-time limit, so a
    // block sent in pieces (an image row by row) cannot take longer in all.
    void BeginSendWindow();
    void EndSendWindow();
    // Waits up to `timeout` for bytes from the peer that the last status poll
    // found, returning as soon as some are waiting (or the link ended); without
    // such a peer it sleeps the whole time. Lets the hub pause between passes
    // without delaying a request.
    void WaitReadable(std::chrono::milliseconds timeout);
    // Reads exactly `size` bytes (within the frame-rest time limit).
    void ReceiveBytes(char* data, unsigned long size);
    // Ends the worker, closes the sockets; safe to call more than once.
    void Stop();
    // Takes over `fd`, a stream socket already connected to a peer, as if the
    // accept worker had accepted it (for harnesses that bring their own
    // client); the driver owns and closes it. The status follows at the next
    // Reconnect. Hub thread, while no worker waits for a peer.
    void AdoptConnection(int fd);

    // The bound listening port (useful when the settings asked for port 0).
    std::uint16_t LocalPort() const;

    std::function<void(const std::string&)> messageCallback;

private:
    struct Io;
    using Deadline = std::chrono::steady_clock::time_point;

    void ReceiveConnectionProcedure();
    void ConnectingProcedure();
    bool IsServer() const { return mode == 1 || mode == 2; }
    void DropLink();
    // Both return false on error, end of file or deadline, with the reason in `error`.
    bool ReadExact(char* data, std::size_t size, Deadline deadline, std::string& error);
    bool WriteAll(const char* data, std::size_t size, Deadline deadline, std::string& error);
    void SendRaw(const unsigned char* data, std::size_t size);
    Deadline SendDeadline() const;

    std::unique_ptr<Io> io_;
    bool statusConnected = false;
    std::optional<Deadline> sendWindow_;
    std::atomic<bool> connected{false};
    std::atomic<bool> connecting{false};
    std::thread worker;
    std::string address;
    std::uint16_t port = 0;
    int mode = 0;
    TcpIpLimits limits_;
    std::mutex pauseMutex_;
    std::condition_variable pauseWake_;
};

template <class T>
void TcpIpDriver::SendData(const T& value) {
    static_assert(std::is_integral_v<T>, "SendData sends integers");
    using U = std::make_unsigned_t<T>;
    unsigned char bytes[sizeof(T)];
    for (std::size_t i = 0; i < sizeof(T); ++i)
        bytes[i] = static_cast<unsigned char>(static_cast<U>(value) >> (8 * i));
    SendRaw(bytes, sizeof(T));
}

}  // namespace devicehub
