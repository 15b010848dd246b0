// The TCP driver over a real loopback socket: framing, sends, link loss, limits and shutdown.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/system/system_error.hpp>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "devicedrivers/tcp_ip_driver.h"
#include "frontend_fakes/loopback_client.h"

namespace {

using devicehub::TcpIpDriver;
using devicehub::TcpIpLimits;
using devicehub::TcpIpSettings;
using frontend_fakes::Bytes;
using frontend_fakes::Frame;
using frontend_fakes::LoopbackClient;
using frontend_fakes::PollUntil;
using modcontrol::ModuleStatusType;
using namespace std::chrono_literals;

TcpIpLimits ShortLimits() {
    TcpIpLimits limits;
    // Short timeouts let the stall and blocked-send cases end within a fraction of a second.
    limits.frameRestTimeout = 200ms;
    limits.sendTimeout = 200ms;
    return limits;
}

// A server driver on a free loopback port with one connected client.
class TcpLink : public ::testing::Test {
protected:
    void SetUp() override {
        driver = std::make_unique<TcpIpDriver>(TcpIpSettings{"", 0, 2}, ShortLimits());
        driver->messageCallback = [this](const std::string& m) { messages.push_back(m); };
        // Reconnect starts the accept worker; the accepted client only shows as Connected after a
        // later Reconnect polls the status, hence the loop below.
        driver->Reconnect();
        client = std::make_unique<LoopbackClient>(driver->LocalPort());
        ASSERT_TRUE(PollUntil([&] { driver->Reconnect(); }, [&] { return Up(); }));
    }

    bool Up() { return driver->GetStatus()->type == ModuleStatusType::Connected; }

    // Cycles until `count` messages have arrived.
    bool CycleUntil(std::size_t count) {
        // Each Cycle delivers at most one frame, so the count is reached by cycling repeatedly
        // while bytes are still arriving.
        return PollUntil([&] { driver->Cycle(); }, [&] { return messages.size() >= count; });
    }

    std::unique_ptr<TcpIpDriver> driver;
    std::unique_ptr<LoopbackClient> client;
    std::vector<std::string> messages;
};

TEST_F(TcpLink, FramesArriveWholeAndOnePerCycle) {
    // The payload carries bytes above 0x7f, which must come through unchanged.
    const std::string map5 = Bytes({0x81, 0xa1, 'a', 0xa0, 0xc0}).substr(0, 5);
    // 70000 is above 65535, so its length needs the third byte of the four-byte prefix.
    const std::string big(70000, 'z');
    // All five frames go out in a single write, so they reach the driver back to back and must
    // still be split one per cycle.
    ASSERT_TRUE(client->Send(Frame(map5) + Frame("") + Frame("one") + Frame("two") + Frame(big)));
    ASSERT_TRUE(CycleUntil(1));
    EXPECT_EQ(messages, std::vector<std::string>{map5});
    // The zero-length frame is consumed without a message; the next cycles take one frame each.
    driver->Cycle();
    EXPECT_EQ(messages.size(), 1u);
    driver->Cycle();
    EXPECT_EQ(messages.size(), 2u);
    driver->Cycle();
    EXPECT_EQ(messages.size(), 3u);
    // The big frame may still be arriving, so this waits by polling instead of a single Cycle.
    ASSERT_TRUE(CycleUntil(4));
    EXPECT_EQ(messages, (std::vector<std::string>{map5, "one", "two", big}));
    // Neither the empty frame nor the big one dropped the link.
    driver->Reconnect();
    EXPECT_TRUE(Up());
}

// This process's end of the TCP connection between the two local ports, or -1.
int SocketBetween(std::uint16_t local, std::uint16_t peer) {
    // Both ends of the loopback link live in this process, so matching both ports picks out the
    // server's accepted socket. Non-sockets fail getsockname and are skipped, and the listening
    // socket has no peer.
    for (int fd = 0; fd < 1024; ++fd) {
        sockaddr_in a{}, b{};
        socklen_t la = sizeof a, lb = sizeof b;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &la) != 0 || a.sin_family != AF_INET) continue;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&b), &lb) != 0) continue;
        if (ntohs(a.sin_port) == local && ntohs(b.sin_port) == peer) return fd;
    }
    return -1;
}

int NoDelay(int fd) {
    int on = 0;
    socklen_t len = sizeof on;
    // Returns the option's value, or -1 when getsockopt fails on the descriptor.
    return ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len) == 0 ? on : -1;
}

// Replies and image records are written in pieces; none may wait for the peer's delayed acknowledgement.
TEST(TcpIpDriver, LinksSendSmallWritesAtOnce) {
    TcpIpDriver server(TcpIpSettings{"", 0, 2}, ShortLimits());
    server.Reconnect();
    TcpIpDriver client(TcpIpSettings{"127.0.0.1", server.LocalPort(), 0}, ShortLimits());
    ASSERT_TRUE(PollUntil([&] { server.Reconnect(); client.Reconnect(); },
                          [&] {
                              return server.GetStatus()->type == ModuleStatusType::Connected &&
                                     client.GetStatus()->type == ModuleStatusType::Connected;
                          }));
    // The client driver's socket is the one whose peer is the server's port.
    int clientEnd = -1;
    // The client driver's socket is the only one whose peer port is the server's listening port.
    // Accepted sockets have the client's port as their peer instead.
    for (int fd = 0; fd < 1024 && clientEnd < 0; ++fd) {
        sockaddr_in b{};
        socklen_t lb = sizeof b;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&b), &lb) == 0 && b.sin_family == AF_INET &&
            ntohs(b.sin_port) == server.LocalPort()) {
            clientEnd = fd;
        }
    }
    ASSERT_GE(clientEnd, 0);
    sockaddr_in c{};
    socklen_t lc = sizeof c;
    // The client's own local port is what the server's accepted socket sees as its peer.
    ASSERT_EQ(::getsockname(clientEnd, reinterpret_cast<sockaddr*>(&c), &lc), 0);
    const int serverEnd = SocketBetween(server.LocalPort(), ntohs(c.sin_port));
    ASSERT_GE(serverEnd, 0);
    // Both ends must have TCP_NODELAY set, so small writes leave without waiting.
    EXPECT_EQ(NoDelay(serverEnd), 1);
    EXPECT_EQ(NoDelay(clientEnd), 1);
}

TEST_F(TcpLink, WaitReadableEndsWhenTheClientSends) {
    // WaitReadable runs on another thread with a 30 s bound; being ready within 10 s shows that
    // the client's bytes, not the timeout, ended the wait.
    auto wait = std::async(std::launch::async, [&] { driver->WaitReadable(30s); });
    ASSERT_TRUE(client->Send(Frame("wake")));
    EXPECT_EQ(wait.wait_for(10s), std::future_status::ready);
    driver->Cycle();
    EXPECT_EQ(messages, std::vector<std::string>{"wake"});
}

TEST_F(TcpLink, FrameSplitAcrossWritesIsReassembled) {
    const std::string frame = Frame("split payload");
    // Only two bytes of the four-byte length prefix are sent first, so the driver sees an
    // incomplete header.
    ASSERT_TRUE(client->Send(frame.substr(0, 2)));
    // ReceiveMessage runs concurrently while the rest of the frame is sent.
    auto pending = std::async(std::launch::async, [&] { return driver->ReceiveMessage(); });
    ASSERT_TRUE(client->Send(frame.substr(2)));
    std::string got = pending.get();
    // The first call may have found no byte yet; then a later call reads the frame.
    PollUntil([&] { if (got.empty()) got = driver->ReceiveMessage(); }, [&] { return !got.empty(); });
    EXPECT_EQ(got, "split payload");
}

TEST_F(TcpLink, SendsFramesAndLittleEndianValues) {
    driver->SendStrMessage(std::string(70000, 'p'));
    // 70000 is 0x00011170, written least significant byte first as 70 11 01 00, ahead of the
    // payload.
    EXPECT_EQ(client->Read(4), Bytes({0x70, 0x11, 0x01, 0x00}));
    EXPECT_EQ(client->Read(70000), std::string(70000, 'p'));
    driver->SendData(std::uint32_t{640});
    driver->SendData(std::uint8_t{3});
    // SendData writes raw values without a frame: 640 = 0x280 as the four bytes 80 02 00 00, then
    // the uint8_t 3 as one byte.
    EXPECT_EQ(client->Read(5), Bytes({0x80, 0x02, 0x00, 0x00, 0x03}));
}

TEST(TcpIpDriver, SendDataBeforeAStatusPollFindsAPeerOnlyWarns) {
    TcpIpDriver driver(TcpIpSettings{"", 0, 2}, ShortLimits());
    testing::internal::CaptureStderr();
    // No Reconnect has run, so there is no connection; the call must return after writing exactly
    // this line to stderr.
    driver.SendData(std::uint32_t{640});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Not connected. Cannot send data.\n");
}

TEST_F(TcpLink, PeerCloseThrowsEndOfFileThenReportsDisconnected) {
    client->Close();
    std::string error;
    ASSERT_TRUE(PollUntil(
        [&] {
            try {
                // The close reaches the driver some time after Close returns, so the cycle is
                // repeated until it throws.
                driver->Cycle();
            } catch (const std::runtime_error& e) {
                error = e.what();
            }
        },
        [&] { return !error.empty(); }));
    EXPECT_EQ(error, "End of file");
    // A cycle after the error must neither throw nor deliver anything.
    driver->Cycle();  // nothing more: the link is marked lost
    driver->Reconnect();
    EXPECT_FALSE(Up());
    // A later client can still connect: the accept worker was restarted.
    LoopbackClient again(driver->LocalPort());
    EXPECT_TRUE(PollUntil([&] { driver->Reconnect(); }, [&] { return Up(); }));
}

TEST_F(TcpLink, PartialLengthThenCloseLosesTheLinkQuietly) {
    // Two bytes of a length prefix and then a close: the link must drop without an exception and
    // without a message.
    ASSERT_TRUE(client->Send(Bytes({5, 0})));
    client->Close();
    EXPECT_TRUE(PollUntil([&] { EXPECT_NO_THROW(driver->Cycle()); driver->Reconnect(); },
                          [&] { return !Up(); }));
    EXPECT_TRUE(messages.empty());
}

// Faults a client can cause; each drops the link (the client sees the close).
TEST_F(TcpLink, LinkFaultsDropTheLink) {
    struct Case {
        const char* what;
        std::string send;
        const char* error;  // thrown by the cycle, or empty
    };
    const Case cases[] = {
        {"length above 16 MiB", Bytes({0x01, 0x00, 0x00, 0x01}),
         "Message of 16777217 bytes exceeds the limit of 16777216 bytes"},
        {"stall after the first byte", Bytes({0x05}), ""},
        {"stall inside the payload", Frame("12345").substr(0, 7), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(client->Send(c.send));
        std::string error;
        try {
            driver->Cycle();
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(messages.empty());
        // The client sees its socket closed, so the driver closed its end rather than only
        // changing its status.
        EXPECT_TRUE(client->WaitClosed());
        driver->Reconnect();
        EXPECT_FALSE(Up());
        // Next case on a fresh connection.
        client = std::make_unique<LoopbackClient>(driver->LocalPort());
        ASSERT_TRUE(PollUntil([&] { driver->Reconnect(); }, [&] { return Up(); }));
    }
}

TEST(TcpIpDriver, FrameAtTheLimitIsRead) {
    TcpIpLimits limits = ShortLimits();
    // A 100-byte frame against a limit of 100 shows that a length equal to the limit is accepted;
    // the 16 MiB case fails at the limit plus one.
    limits.maxPayload = 100;
    TcpIpDriver driver(TcpIpSettings{"", 0, 2}, limits);
    driver.Reconnect();
    LoopbackClient client(driver.LocalPort());
    ASSERT_TRUE(PollUntil([&] { driver.Reconnect(); },
                          [&] { return driver.GetStatus()->type == ModuleStatusType::Connected; }));
    ASSERT_TRUE(client.Send(Frame(std::string(100, 'x'))));
    std::string got;
    ASSERT_TRUE(PollUntil([&] { got = driver.ReceiveMessage(); }, [&] { return !got.empty(); }));
    EXPECT_EQ(got, std::string(100, 'x'));
}

TEST(TcpIpDriver, ClientThatNeverReadsFailsTheSendAndNothingFollows) {
    TcpIpDriver driver(TcpIpSettings{"", 0, 2}, ShortLimits());
    driver.Reconnect();
    LoopbackClient client(driver.LocalPort(), 4096);
    ASSERT_TRUE(PollUntil([&] { driver.Reconnect(); },
                          [&] { return driver.GetStatus()->type == ModuleStatusType::Connected; }));
    // 64 MiB is far more than the socket buffers can hold while the client never reads, so the
    // send cannot complete and must throw.
    const std::string block(64 * 1024 * 1024, 'i');
    EXPECT_THROW(driver.SendBytes(block.data(), block.size()), std::runtime_error);
    // The link is gone: later sends write nothing and do not block.
    EXPECT_NO_THROW(driver.SendBytes("x", 1));
    driver.SendStrMessage("late reply");
    driver.Reconnect();
    // The failed send shows as Disconnected at the next status poll.
    EXPECT_EQ(driver.GetStatus()->type, ModuleStatusType::Disconnected);
}

TEST_F(TcpLink, SendingToAVanishedPeerRaisesAnErrorNotASignal) {
    client->Close();
    const std::string block(1024 * 1024, 'b');
    // The first sends may still land in the kernel; one soon fails with EPIPE or a reset.
    bool failed = false;
    // Up to 64 blocks of 1 MiB. The failure must surface as a runtime_error, not as a signal that
    // ends the process.
    for (int i = 0; i < 64 && !failed; ++i) {
        try {
            driver->SendBytes(block.data(), block.size());
        } catch (const std::runtime_error&) {
            failed = true;
        }
    }
    EXPECT_TRUE(failed);
}

TEST(TcpIpDriver, PortInUseFailsConstructionWithTheBindError) {
    TcpIpDriver first(TcpIpSettings{"", 0, 2});
    try {
        // The second driver binds the port the first already holds, so its constructor throws the
        // boost system_error from bind.
        TcpIpDriver second(TcpIpSettings{"", first.LocalPort(), 2});
        FAIL() << "second server on the same port";
    } catch (const boost::system::system_error& e) {
        EXPECT_EQ(std::string(e.what()), "bind: Address already in use");
    }
}

TEST(TcpIpDriver, StopEndsAPendingAcceptAndRepeatsHarmlessly) {
    TcpIpDriver driver(TcpIpSettings{"", 0, 2});
    driver.Reconnect();  // the worker now waits in accept
    driver.Stop();
    // A second Stop must neither throw nor hang.
    driver.Stop();
    EXPECT_EQ(driver.GetStatus()->type, ModuleStatusType::Disconnected);
    // The destructor of a driver with a waiting worker must return as well.
    auto other = std::make_unique<TcpIpDriver>(TcpIpSettings{"", 0, 1});
    other->Reconnect();
    // Destroying the driver while its worker still waits in accept must return, or the test never
    // ends.
    other.reset();
}

TEST(TcpIpDriver, ClientModeConnectsAndExchangesFrames) {
    TcpIpDriver server(TcpIpSettings{"", 0, 2}, ShortLimits());
    server.Reconnect();
    TcpIpDriver client(TcpIpSettings{"127.0.0.1", server.LocalPort(), 0}, ShortLimits());
    auto up = [](TcpIpDriver& d) { return d.GetStatus()->type == ModuleStatusType::Connected; };
    // Both sides come up only after their own Reconnect polls, so the loop polls both.
    ASSERT_TRUE(PollUntil([&] { server.Reconnect(); client.Reconnect(); },
                          [&] { return up(server) && up(client); }));
    client.SendStrMessage("hello");
    std::string got;
    ASSERT_TRUE(PollUntil([&] { got = server.ReceiveMessage(); }, [&] { return !got.empty(); }));
    EXPECT_EQ(got, "hello");
    // An address that does not parse makes the constructor throw; any std::exception satisfies the
    // test.
    EXPECT_THROW(TcpIpDriver(TcpIpSettings{"not an address", 1, 0}), std::exception);
}

}  // namespace

// The fuzz harness brings its own client on a socket pair instead of connecting.
TEST(TcpIpDriver, AdoptedConnectionCarriesFramesLikeAnAcceptedOne) {
    TcpIpDriver driver(TcpIpSettings{"", 0, 2}, ShortLimits());
    std::vector<std::string> messages;
    driver.messageCallback = [&](const std::string& m) { messages.push_back(m); };
    int pair[2];
    // A Unix socket pair stands in for the TCP link: the driver adopts pair[0] and the test plays
    // the peer on pair[1].
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    driver.AdoptConnection(pair[0]);
    // The adopted connection shows as Connected only after Reconnect polls the status.
    driver.Reconnect();
    EXPECT_EQ(driver.GetStatus()->type, ModuleStatusType::Connected);

    const std::string in = Frame("one") + Frame("two");
    ASSERT_EQ(::send(pair[1], in.data(), in.size(), 0), static_cast<ssize_t>(in.size()));
    driver.Cycle();
    // Both frames arrived in one write and still take one cycle each.
    driver.Cycle();
    EXPECT_EQ(messages, (std::vector<std::string>{"one", "two"}));

    driver.SendStrMessage("back");
    driver.SendData(std::uint32_t{640});
    // The reply frame is followed by the raw value 640 as 80 02 00 00, with no frame of its own.
    const std::string out = Frame("back") + Bytes({0x80, 0x02, 0x00, 0x00});
    std::string got(out.size(), '\0');
    // MSG_WAITALL keeps reading until every expected byte has arrived, even if the driver's two
    // sends come in pieces.
    ASSERT_EQ(::recv(pair[1], got.data(), got.size(), MSG_WAITALL), static_cast<ssize_t>(out.size()));
    EXPECT_EQ(got, out);

    ::close(pair[1]);
    // Closing the peer end makes the next Cycle throw "End of file", just as on an accepted TCP
    // link.
    EXPECT_THAT([&] { driver.Cycle(); }, testing::ThrowsMessage<std::runtime_error>("End of file"));
}
