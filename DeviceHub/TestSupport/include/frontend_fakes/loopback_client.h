// A plain POSIX TCP client for tests of the frontend link, with bounded waits.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace frontend_fakes {

using namespace std::chrono_literals;

// The frame of a payload: 4-byte little-endian length, then the payload.
std::string Frame(const std::string& payload);
// Bytes from a list of small integers, for wire fixtures.
std::string Bytes(std::initializer_list<int> bytes);

// Connects to 127.0.0.1:port on construction (throws on failure). Every
// wait has a timeout; nothing sleeps. One test thread at a time.
class LoopbackClient {
public:
    // A positive receiveBuffer shrinks the socket's receive buffer (for a
    // client that stops reading).
    explicit LoopbackClient(std::uint16_t port, int receiveBuffer = 0);
    ~LoopbackClient();
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    // Sends all bytes; false when the server has gone.
    bool Send(const std::string& bytes);
    bool SendFrame(const std::string& payload) { return Send(Frame(payload)); }
    // Exactly n bytes, or nothing on end of file, error or timeout.
    std::optional<std::string> Read(std::size_t n, std::chrono::milliseconds timeout = 5s);
    // One frame's payload.
    std::optional<std::string> ReadFrame(std::chrono::milliseconds timeout = 5s);
    // Discards incoming bytes until the server closes; false on timeout.
    bool WaitClosed(std::chrono::milliseconds timeout = 5s);
    void Close();

private:
    int fd_ = -1;
};

// Calls `step` until `done` holds or the timeout passes; true when it held.
template <class Step, class Done>
bool PollUntil(Step step, Done done, std::chrono::milliseconds timeout = 5s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        step();
        if (done()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
    }
}

}  // namespace frontend_fakes
