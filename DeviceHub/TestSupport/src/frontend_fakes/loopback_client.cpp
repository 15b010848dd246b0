// A plain POSIX TCP client for tests of the frontend link.
#include "frontend_fakes/loopback_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace frontend_fakes {

namespace {

// Clamps at zero, so once the deadline has passed poll returns at once instead of getting a
// negative timeout, which would block forever.
int MsLeft(std::chrono::steady_clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

// Prefixes the payload with its length as four little-endian bytes. A 300-byte payload gets 0x2C
// 0x01 0x00 0x00.
std::string Frame(const std::string& payload) {
    const auto n = static_cast<std::uint32_t>(payload.size());
    std::string out{static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
                    static_cast<char>((n >> 16) & 0xFF), static_cast<char>((n >> 24) & 0xFF)};
    return out + payload;
}

// Each int keeps only its low byte, so Bytes({0x41, 0x00}) is a two-byte string with an embedded
// zero.
std::string Bytes(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s.push_back(static_cast<char>(b));
    return s;
}

// The receive buffer size is set before connect, and a failure to set it is ignored. Zero or a
// negative value keeps the system default.
LoopbackClient::LoopbackClient(std::uint16_t port, int receiveBuffer) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed");
    if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd_);
        throw std::runtime_error("connect failed");
    }
}

LoopbackClient::~LoopbackClient() { Close(); }

void LoopbackClient::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// MSG_NOSIGNAL makes a closed peer give an error instead of SIGPIPE. An error or a zero-byte send
// returns false; interrupted sends are retried.
bool LoopbackClient::Send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Returns exactly n bytes or nothing. The timeout covers the whole read, not each chunk. On
// timeout or a closed peer, any partial data is discarded. When n is 0, it returns an empty string
// without polling.
std::optional<std::string> LoopbackClient::Read(std::size_t n, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    std::string out(n, '\0');
    std::size_t got = 0;
    while (got < n) {
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, MsLeft(end));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        const ssize_t r = ::recv(fd_, out.data() + got, n - got, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return std::nullopt;
        got += static_cast<std::size_t>(r);
    }
    return out;
}

std::optional<std::string> LoopbackClient::ReadFrame(std::chrono::milliseconds timeout) {
    auto header = Read(4, timeout);
    if (!header) return std::nullopt;
    const auto* b = reinterpret_cast<const unsigned char*>(header->data());
    // Decodes the little-endian length. The top byte is widened to unsigned first, because
    // shifting the promoted int left by 24 could overflow its sign bit. The body read gets its own
    // full timeout.
    const std::uint32_t n = b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
    return Read(n, timeout);
}

// Reads and discards incoming data until recv reports end of stream or an error, which returns
// true. Timing out first returns false.
bool LoopbackClient::WaitClosed(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    char sink[65536];
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, MsLeft(end));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const ssize_t r = ::recv(fd_, sink, sizeof sink, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return true;
    }
}

}  // namespace frontend_fakes
