// The frontend link's driver over Boost.Asio: framing, deadlines and the accept/connect worker.
#include "devicedrivers/tcp_ip_driver.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <cerrno>
#include <iostream>
#include <stdexcept>

namespace devicehub {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr std::size_t kPiece = 65536;

// Milliseconds left until the deadline, at least 0.
int Remaining(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, 60'000));
}

// Waits until the descriptor is ready for `events` or the deadline passes.
bool WaitReady(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, Remaining(deadline));
        if (n > 0) return true;
        if (n == 0) return false;
        if (errno != EINTR) return false;
    }
}

}  // namespace

struct TcpIpDriver::Io {
    asio::io_context context;
    tcp::acceptor acceptor{context};
    tcp::endpoint endpoint;
    tcp::socket socket{context};
};

TcpIpDriver::TcpIpDriver(const TcpIpSettings& settings, TcpIpLimits limits)
    : io_(std::make_unique<Io>()),
      address(settings.address),
      port(settings.port),
      mode(settings.mode),
      limits_(limits) {
    if (mode == 1) {
        io_->endpoint = tcp::endpoint(asio::ip::address_v4::any(), port);
    } else if (mode == 2) {
        io_->endpoint = tcp::endpoint(asio::ip::address_v4::loopback(), port);
    } else {
        io_->endpoint = tcp::endpoint(asio::ip::make_address(address), port);
        return;
    }
    io_->acceptor.open(tcp::v4());
    io_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    io_->acceptor.bind(io_->endpoint);
    io_->acceptor.listen(128);
}

TcpIpDriver::~TcpIpDriver() { Stop(); }

std::uint16_t TcpIpDriver::LocalPort() const {
    boost::system::error_code ec;
    if (io_->acceptor.is_open()) {
        const auto local = io_->acceptor.local_endpoint(ec);
        if (!ec) return local.port();
    }
    return port;
}

void TcpIpDriver::Cycle() {
    if (!statusConnected || !messageCallback) return;
    const std::string message = ReceiveMessage();
    if (!message.empty()) messageCallback(message);
}

void TcpIpDriver::WaitReadable(std::chrono::milliseconds timeout) {
    // Only a peer whose bytes the next cycle reads may end the wait early; otherwise
    // waiting bytes would end every wait at once.
    if (!statusConnected || !connected.load()) {
        std::this_thread::sleep_for(timeout);
        return;
    }
    pollfd p{io_->socket.native_handle(), POLLIN, 0};
    while (::poll(&p, 1, static_cast<int>(timeout.count())) < 0 && errno == EINTR) {
    }
}

std::shared_ptr<modcontrol::ModuleStatus> TcpIpDriver::GetStatus() {
    return std::make_shared<modcontrol::ModuleStatus>(
        "", statusConnected ? modcontrol::ModuleStatusType::Connected : modcontrol::ModuleStatusType::Disconnected,
        "");
}

void TcpIpDriver::Reconnect() {
    if (!connecting.load() && !connected.load()) {
        boost::system::error_code ec;
        if (io_->socket.is_open()) io_->socket.close(ec);
        // The previous worker has ended or is about to: it cleared `connecting`.
        if (worker.joinable()) worker.join();
        connecting.store(true);
        try {
            if (IsServer())
                worker = std::thread(&TcpIpDriver::ReceiveConnectionProcedure, this);
            else
                worker = std::thread(&TcpIpDriver::ConnectingProcedure, this);
        } catch (...) {
            // No worker: the next reconnect must be able to try again.
            connecting.store(false);
            throw;
        }
    }
    statusConnected = connected.load();
}

void TcpIpDriver::ReceiveConnectionProcedure() {
    while (!connected.load()) {
        if (!connecting.load()) break;
        boost::system::error_code ec;
        io_->acceptor.accept(io_->socket, ec);
        if (!ec) io_->socket.non_blocking(true, ec);
        // A reply goes out as a length and then its payload, an image record as small header fields
        // and then rows: with Nagle's algorithm each small write after the first waits for the peer's
        // delayed acknowledgement (some 40 ms).
        if (!ec) io_->socket.set_option(tcp::no_delay(true), ec);
        if (ec) {
            boost::system::error_code ignored;
            if (io_->socket.is_open()) io_->socket.close(ignored);
            // A failing accept (descriptors exhausted, say) must not spin.
            std::unique_lock lock(pauseMutex_);
            pauseWake_.wait_for(lock, limits_.acceptRetryPause, [this] { return !connecting.load(); });
            continue;
        }
        connected.store(true);
        break;  // one client: a link dropped meanwhile is the hub's to reconnect
    }
    connecting.store(false);
}

void TcpIpDriver::ConnectingProcedure() {
    boost::system::error_code ec;
    bool ok = false;
    io_->socket.open(io_->endpoint.protocol(), ec);
    if (!ec) io_->socket.non_blocking(true, ec);
    if (!ec) {
        const int fd = io_->socket.native_handle();
        const auto* addr = io_->endpoint.data();
        int rc = ::connect(fd, addr, static_cast<socklen_t>(io_->endpoint.size()));
        if (rc == 0) {
            ok = true;
        } else if (errno == EINPROGRESS) {
            // Wait in short slices so that Stop can end the attempt.
            while (connecting.load()) {
                pollfd p{fd, POLLOUT, 0};
                const int n = ::poll(&p, 1, 100);
                if (n < 0 && errno != EINTR) break;
                if (n > 0) {
                    int error = 0;
                    socklen_t len = sizeof error;
                    ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
                    break;
                }
            }
        }
    }
    if (ok) {
        boost::system::error_code noDelay;
        io_->socket.set_option(tcp::no_delay(true), noDelay);
        ok = !noDelay;
    }
    if (!ok) {
        boost::system::error_code ignored;
        if (io_->socket.is_open()) io_->socket.close(ignored);
    }
    connected.store(ok);
    connecting.store(false);
}

void TcpIpDriver::DropLink() {
    connected.store(false);
    boost::system::error_code ignored;
    if (io_->socket.is_open()) io_->socket.shutdown(tcp::socket::shutdown_both, ignored);
}

namespace {

// Moves `size` bytes in pieces with `step` (a read_some or write_some on a
// non-blocking socket), waiting for `events` between them until `deadline`.
template <class Step>
bool TransferAll(int handle, short events, std::size_t size, std::chrono::steady_clock::time_point deadline,
                 std::string& error, Step step) {
    std::size_t done = 0;
    while (done < size) {
        boost::system::error_code ec;
        done += step(done, std::min(size - done, kPiece), ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            if (!WaitReady(handle, events, deadline)) {
                error = asio::error::make_error_code(asio::error::timed_out).message();
                return false;
            }
        } else if (ec) {
            error = ec.message();
            return false;
        }
    }
    return true;
}

}  // namespace

bool TcpIpDriver::ReadExact(char* data, std::size_t size, Deadline deadline, std::string& error) {
    return TransferAll(io_->socket.native_handle(), POLLIN, size, deadline, error,
                       [&](std::size_t at, std::size_t n, boost::system::error_code& ec) {
                           return io_->socket.read_some(asio::buffer(data + at, n), ec);
                       });
}

bool TcpIpDriver::WriteAll(const char* data, std::size_t size, Deadline deadline, std::string& error) {
    // Asio sends with MSG_NOSIGNAL: a vanished peer gives an error, never SIGPIPE.
    return TransferAll(io_->socket.native_handle(), POLLOUT, size, deadline, error,
                       [&](std::size_t at, std::size_t n, boost::system::error_code& ec) {
                           return io_->socket.write_some(asio::buffer(data + at, n), ec);
                       });
}

std::string TcpIpDriver::ReceiveMessage() {
    if (!connected.load()) return {};
    // The socket is non-blocking from accept on: the probe costs one call when idle.
    unsigned char header[4];
    boost::system::error_code ec;
    io_->socket.read_some(asio::buffer(header, 1), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) return {};
    if (ec) {
        connected.store(false);
        throw std::runtime_error(ec.message());
    }
    const Deadline deadline = std::chrono::steady_clock::now() + limits_.frameRestTimeout;
    std::string error;
    if (!ReadExact(reinterpret_cast<char*>(header) + 1, 3, deadline, error)) {
        DropLink();
        return {};
    }
    const std::uint32_t size = static_cast<std::uint32_t>(header[0]) |
                               static_cast<std::uint32_t>(header[1]) << 8 |
                               static_cast<std::uint32_t>(header[2]) << 16 |
                               static_cast<std::uint32_t>(header[3]) << 24;
    if (size > limits_.maxPayload) {
        DropLink();
        throw std::runtime_error("Message of " + std::to_string(size) + " bytes exceeds the limit of " +
                                 std::to_string(limits_.maxPayload) + " bytes");
    }
    std::string payload(size, '\0');
    if (!ReadExact(payload.data(), size, deadline, error)) {
        DropLink();
        return {};
    }
    return payload;
}

void TcpIpDriver::SendStrMessage(const std::string& payload) {
    if (!connected.load()) return;
    const auto size = static_cast<std::uint32_t>(payload.size());
    const char header[4] = {static_cast<char>(size & 0xFF), static_cast<char>((size >> 8) & 0xFF),
                            static_cast<char>((size >> 16) & 0xFF), static_cast<char>((size >> 24) & 0xFF)};
    const Deadline deadline = std::chrono::steady_clock::now() + limits_.sendTimeout;
    std::string error;
    // A cut frame would corrupt the stream, so any send error ends the link.
    if (!WriteAll(header, 4, deadline, error) || !WriteAll(payload.data(), payload.size(), deadline, error))
        DropLink();
}

void TcpIpDriver::SendBytes(const char* data, unsigned long size) {
    if (!connected.load() || size == 0) return;
    std::string error;
    if (!WriteAll(data, size, SendDeadline(), error)) {
        DropLink();
        throw std::runtime_error(error);
    }
}

void TcpIpDriver::BeginSendWindow() { sendWindow_ = std::chrono::steady_clock::now() + limits_.sendTimeout; }

void TcpIpDriver::EndSendWindow() { sendWindow_.reset(); }

TcpIpDriver::Deadline TcpIpDriver::SendDeadline() const {
    return sendWindow_ ? *sendWindow_ : std::chrono::steady_clock::now() + limits_.sendTimeout;
}

void TcpIpDriver::SendRaw(const unsigned char* data, std::size_t size) {
    if (!statusConnected) {
        std::cerr << "Not connected. Cannot send data." << std::endl;
        return;
    }
    // The link broke since the last status poll: nothing may follow a cut block.
    if (!connected.load()) return;
    std::string error;
    if (!WriteAll(reinterpret_cast<const char*>(data), size, SendDeadline(), error)) DropLink();
}

void TcpIpDriver::ReceiveBytes(char* data, unsigned long size) {
    if (!connected.load()) throw std::runtime_error("Not connected");
    std::string error;
    if (!ReadExact(data, size, std::chrono::steady_clock::now() + limits_.frameRestTimeout, error)) {
        DropLink();
        throw std::runtime_error("Error receiving data");
    }
}

void TcpIpDriver::AdoptConnection(int fd) {
    if (connecting.load()) {
        ::close(fd);
        throw std::logic_error("AdoptConnection while a worker waits for a peer");
    }
    boost::system::error_code ec;
    if (io_->socket.is_open()) io_->socket.close(ec);
    io_->socket.assign(io_->endpoint.protocol(), fd, ec);
    if (ec) {
        ::close(fd);
        throw boost::system::system_error(ec, "assign");
    }
    io_->socket.non_blocking(true, ec);
    if (ec) {
        boost::system::error_code ignored;
        io_->socket.close(ignored);
        throw boost::system::system_error(ec, "non_blocking");
    }
    connected.store(true);
}

void TcpIpDriver::Stop() {
    {
        std::lock_guard lock(pauseMutex_);
        connecting.store(false);
    }
    pauseWake_.notify_all();
    // Closing a listening socket does not wake a thread blocked in accept on
    // Linux; shutting it down does. The worker then sees `connecting` clear.
    if (IsServer() && io_->acceptor.is_open()) ::shutdown(io_->acceptor.native_handle(), SHUT_RDWR);
    if (worker.joinable()) worker.join();
    boost::system::error_code ec;
    if (IsServer() && io_->acceptor.is_open()) {
        io_->acceptor.close(ec);
        if (ec) std::cerr << "[Shutdown] Error closing acceptor: " << ec.message() << std::endl;
    }
    if (io_->socket.is_open()) {
        boost::system::error_code ignored;
        io_->socket.shutdown(tcp::socket::shutdown_both, ignored);
        io_->socket.close(ec);
        if (ec) std::cerr << "[Shutdown] Error closing socket: " << ec.message() << std::endl;
    }
    io_->context.stop();
    connected.store(false);
}

}  // namespace devicehub
