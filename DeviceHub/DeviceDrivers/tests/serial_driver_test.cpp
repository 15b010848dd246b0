// The serial driver against a controller box on a pseudo-terminal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include "devicedrivers/serial_driver.h"
#include "testsupport/fake_controller.h"

using devicehub::ProtocolVersion;
using devicehub::SerialDriver;
using modcontrol::ModuleStatusType;
using testsupport::FakeController;
using testsupport::FakeProtocol;
using testsupport::PtyLineControl;

namespace {

using namespace std::chrono_literals;

// Every wait is cut to milliseconds so a search pass over the test directory and each read retry
// finish quickly. A test that needs a different timing changes it through Rig's tune hook, which
// runs after these values are set.
devicehub::SerialDriverOptions Fast(const std::string& dir, std::shared_ptr<devicehub::LineControl> line) {
    devicehub::SerialDriverOptions o;
    o.searchDirectory = dir;
    o.lineControl = std::move(line);
    o.timings.pulseStep = 0ms;
    o.timings.identifyWait = 0ms;
    o.timings.searchReadWait = 2ms;
    o.timings.searchPeriod = 5ms;
    o.timings.anyMsgSleep = 1ms;
    o.timings.anyMsgAttempts = 400;
    return o;
}

// Polls the driver the way the hub does until the link is up.
bool WaitConnected(SerialDriver& driver) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        driver.Reconnect();
        if (driver.GetStatus()->type == ModuleStatusType::Connected) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// Members are built in declaration order, so the temp directory exists before the box creates its
// port in it. The driver, declared last, is destroyed first, while the box and the directory still
// exist.
struct Rig {
    explicit Rig(FakeProtocol protocol = FakeProtocol::V1, std::string greeting = FakeController::V1Greeting(),
                 std::function<void(devicehub::SerialTimings&)> tune = {})
        : box(dir.path(), "tty.usbserial-TEST", protocol, std::move(greeting)) {
        auto o = Fast(dir.path(), line);
        // tune edits the fast timings before the driver is built, because the options reach the
        // driver through its constructor.
        if (tune) tune(o.timings);
        driver = std::make_unique<SerialDriver>(devicehub::SerialSettings{}, o);
    }
    testsupport::TempDir dir;
    std::shared_ptr<PtyLineControl> line = std::make_shared<PtyLineControl>();
    FakeController box;
    std::unique_ptr<SerialDriver> driver;
};

TEST(SerialDriver, StartsDisconnectedAndRefusesToSend) {
    Rig rig;
    auto status = rig.driver->GetStatus();
    EXPECT_EQ(status->type, ModuleStatusType::Disconnected);
    // Before any identification the version is Unknown. PopMessage on an empty queue returns an
    // empty string rather than throwing.
    EXPECT_EQ(status->protocolVersion, ProtocolVersion::Unknown);
    EXPECT_EQ(status->name, "");
    EXPECT_THAT([&] { rig.driver->SendMsg("01;"); },
                testing::ThrowsMessage<std::runtime_error>("Sending message to serial device while disconnected"));
    EXPECT_EQ(rig.driver->PopMessage(), "");
    rig.driver->Cycle();  // nothing to read while down
    EXPECT_EQ(rig.box.Received(), "");
}

TEST(SerialDriver, IdentifiesBothVersionsAndKeepsWhatFollowsTheIdentification) {
    struct Case {
        FakeProtocol protocol;
        std::string greeting;
        ProtocolVersion version;
        std::string next;
    } cases[] = {
        {FakeProtocol::V1, "QOR Board;", ProtocolVersion::Legacy, ""},
        {FakeProtocol::V1, "abr1;bt;", ProtocolVersion::Legacy, "bt"},
        {FakeProtocol::V4, "QOR V4 QORDRZIK;READY;", ProtocolVersion::Capability, "READY"},
    };
    // The text after the identifying message is queued as the first message ("bt", "READY").
    // Received() stays empty because identification only listens.
    for (const auto& c : cases) {
        Rig rig(c.protocol, c.greeting);
        ASSERT_TRUE(WaitConnected(*rig.driver)) << c.greeting;
        EXPECT_EQ(rig.driver->GetStatus()->protocolVersion, c.version) << c.greeting;
        EXPECT_EQ(rig.driver->PopMessage(), c.next) << c.greeting;
        EXPECT_EQ(rig.box.Received(), "") << "the search writes nothing";
    }
}

TEST(SerialDriver, SendsExactlyTheGivenBytes) {
    Rig rig;
    ASSERT_TRUE(WaitConnected(*rig.driver));
    rig.driver->SendMsg("ab;");
    // The empty send writes nothing, so the box receives exactly the 3 + 70000 + 1 bytes of the
    // other two, in order. 70000 bytes is more than the line holds at once (see the flood test),
    // so the send completes only while the box keeps reading.
    rig.driver->SendMsg("");
    std::string big(70000, 'x');
    rig.driver->SendMsg(big + ";");
    ASSERT_TRUE(rig.box.WaitForReceived(3 + big.size() + 1));
    EXPECT_EQ(rig.box.Received(), "ab;" + big + ";");
}

TEST(SerialDriver, BoxThatStopsReadingFailsTheWriteAtItsDeadlineAndDropsTheLink) {
    Rig rig(FakeProtocol::V1, FakeController::V1Greeting(),
            [](devicehub::SerialTimings& t) { t.writeTimeout = 50ms; });
    ASSERT_TRUE(WaitConnected(*rig.driver));
    rig.box.StopReading();
    // Far more than a pseudo-terminal's line holds (about 21 KB were taken before the write hung).
    const std::string flood(1 << 20, 'x');
    // The send runs on its own thread, so a write that ignores writeTimeout fails the test after
    // ten seconds instead of hanging it.
    auto sending = std::async(std::launch::async, [&] { rig.driver->SendMsg(flood); });
    if (sending.wait_for(10s) != std::future_status::ready) {
        rig.box.Unplug();  // ends the hung write, so the test fails instead of hanging
        FAIL() << "the write never returned";
    }
    // A failed write marks the link down at once: the next send is refused as disconnected, while
    // GetStatus reports the loss only after a Reconnect.
    EXPECT_THAT([&] { sending.get(); }, testing::ThrowsMessage<std::runtime_error>("Error writing to serial port"));
    EXPECT_THAT([&] { rig.driver->SendMsg("01;"); },
                testing::ThrowsMessage<std::runtime_error>("Sending message to serial device while disconnected"));
    rig.driver->Reconnect();  // the status poll reports the link lost
    EXPECT_EQ(rig.driver->GetStatus()->type, ModuleStatusType::Disconnected);

    rig.box.Plug(FakeController::V1Greeting());  // the next Reconnect searches and finds the box again
    ASSERT_TRUE(WaitConnected(*rig.driver));
    rig.driver->SendMsg("01;");
    ASSERT_TRUE(rig.box.WaitForReceived(3));
    EXPECT_EQ(rig.box.Received(), "01;");
}

TEST(SerialDriver, AnyMsgSkipsEmptyMessagesAndTimesOut) {
    Rig rig(FakeProtocol::V1, FakeController::V1Greeting(), [](devicehub::SerialTimings& t) { t.anyMsgAttempts = 3; });
    ASSERT_TRUE(WaitConnected(*rig.driver));
    // The empty message between a and b is skipped. The third call finds nothing and gives up
    // after the three attempts set above.
    rig.box.Send("a;;b;");
    EXPECT_EQ(rig.driver->GetAnyMsg(), "a");
    EXPECT_EQ(rig.driver->GetAnyMsg(), "b");
    EXPECT_THAT([&] { rig.driver->GetAnyMsg(); },
                testing::ThrowsMessage<std::runtime_error>("Serial msg response (AnyMsg) timeout."));
}

TEST(SerialDriver, ReadEndingInsideAMessageQueuesTheCompleteOnesAndKeepsTheRest) {
    Rig rig;
    ASSERT_TRUE(WaitConnected(*rig.driver));
    rig.driver->Cycle();  // nothing waiting: returns at once
    EXPECT_EQ(rig.driver->PopMessage(), "");
    // Cycle queues "one" before throwing on the unterminated "tw". The partial text is kept, and
    // the next read completes it to "two".
    rig.box.Send("one;tw");
    EXPECT_THAT([&] { rig.driver->Cycle(); },
                testing::ThrowsMessage<std::runtime_error>("Serial message timeout: missing ';' terminator."));
    EXPECT_EQ(rig.driver->PopMessage(), "one");
    EXPECT_EQ(rig.driver->PopMessage(), "");
    rig.box.Send("o;");
    rig.driver->Cycle();
    EXPECT_EQ(rig.driver->PopMessage(), "two");
}

TEST(SerialDriver, ResponseMsgWaitsForTheRequiredMessage) {
    Rig rig(FakeProtocol::V1, FakeController::V1Greeting(),
            [](devicehub::SerialTimings& t) { t.responseAttempts = 5; });
    ASSERT_TRUE(WaitConnected(*rig.driver));
    // With true, the leading empty message and "x" are passed over until "ok" arrives. With false,
    // the first message must match, so "x" fails the call.
    rig.box.Send(";x;ok;");
    EXPECT_EQ(rig.driver->GetResponseMsg("ok", true), "ok");
    rig.box.Send("x;ok;");
    EXPECT_THAT([&] { rig.driver->GetResponseMsg("ok", false); },
                testing::ThrowsMessage<std::runtime_error>("Serial msg response is: x But required is: ok"));
    // After the failed call and this pop nothing is queued, so the last call runs out its five
    // attempts.
    rig.driver->PopMessage();
    EXPECT_THAT([&] { rig.driver->GetResponseMsg("ok", false); },
                testing::ThrowsMessage<std::runtime_error>("Serial msg response timeout.  Required msg: ok"));
}

TEST(SerialDriver, TriesCuPortsFirstAndPulsesTheModemLinesOfEach) {
    testsupport::TempDir dir;
    FakeController other(dir.path(), "cu.usbmodem-OTHER", FakeProtocol::V1, "hello;");
    FakeController box(dir.path(), "tty.usbserial-TEST", FakeProtocol::V1, FakeController::V1Greeting());
    auto line = std::make_shared<PtyLineControl>();
    SerialDriver driver(devicehub::SerialSettings{}, Fast(dir.path(), line));
    ASSERT_TRUE(WaitConnected(driver));
    EXPECT_EQ(driver.GetStatus()->protocolVersion, ProtocolVersion::Legacy);

    // Expected writes per port, in order: DTR cleared from the initial bits, then RTS raised, then
    // RTS cleared as well. The cu port comes first even though it is not the box.
    const int up = PtyLineControl::kInitialBits;
    std::vector<std::pair<std::string, int>> expected;
    for (const auto& device : {other.SlavePath(), box.SlavePath()}) {
        expected.push_back({device, up & ~TIOCM_DTR});
        expected.push_back({device, (up & ~TIOCM_DTR) | TIOCM_RTS});
        expected.push_back({device, up & ~TIOCM_DTR & ~TIOCM_RTS});
    }
    std::vector<std::pair<std::string, int>> writes;
    for (const auto& w : line->Writes()) writes.push_back({w.device, w.bits});
    EXPECT_EQ(writes, expected);
    EXPECT_EQ(driver.PopMessage(), "") << "the rejected port's greeting is not kept";
}

TEST(SerialDriver, UnplugIsSeenByTheNextReconnectWhichSearchesAgain) {
    Rig rig;
    ASSERT_TRUE(WaitConnected(*rig.driver));
    rig.box.Unplug();
    rig.driver->Reconnect();
    auto status = rig.driver->GetStatus();
    EXPECT_EQ(status->type, ModuleStatusType::Disconnected);
    EXPECT_EQ(status->protocolVersion, ProtocolVersion::Legacy) << "the version outlives the link";
    EXPECT_THROW(rig.driver->SendMsg("01;"), std::runtime_error);

    // The box returns speaking the other protocol, and the new search replaces the version.
    rig.box.Plug(FakeController::V4Greeting({}));
    ASSERT_TRUE(WaitConnected(*rig.driver));
    EXPECT_EQ(rig.driver->GetStatus()->protocolVersion, ProtocolVersion::Capability);
}

TEST(SerialDriver, HubCallsDoNotWaitForASearchPass) {
    Rig rig;
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> first{true};
    std::atomic<bool> timedOut{false};
    // The hook parks the search thread inside its first modem pulse until released. timedOut
    // records a wait of the full five seconds, which happens only if a hub call below held up the
    // release.
    rig.line->OnModemWrite([&](const std::string&) {
        if (!first.exchange(false)) return;
        entered.set_value();
        if (released.wait_for(5s) != std::future_status::ready) timedOut = true;
    });
    rig.driver->Reconnect();  // starts the search, which stops inside the pulse
    entered.get_future().wait();

    // While the search is parked, each of these hub calls must return at once with the state of a
    // link that is still down.
    rig.driver->Cycle();
    rig.driver->Reconnect();
    EXPECT_EQ(rig.driver->GetStatus()->type, ModuleStatusType::Disconnected);
    EXPECT_EQ(rig.driver->PopMessage(), "");
    EXPECT_THROW(rig.driver->SendMsg("01;"), std::runtime_error);
    EXPECT_FALSE(timedOut) << "a hub call waited for the search";

    release.set_value();
    EXPECT_TRUE(WaitConnected(*rig.driver));
}

TEST(SerialDriver, PosixLinesOnAPseudoTerminalLoseTheLinkAtTheFirstLivenessCheck) {
    testsupport::TempDir dir;
    FakeController box(dir.path(), "tty.usbserial-TEST", FakeProtocol::V1, FakeController::V1Greeting());
    // No line control is given, so the driver makes its own modem-line calls. On a pseudo-terminal
    // the status query fails, and that failure is logged once to stderr during the search.
    SerialDriver driver(devicehub::SerialSettings{}, Fast(dir.path(), nullptr));
    testing::internal::CaptureStderr();
    driver.Reconnect();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (driver.GetStatus()->type != ModuleStatusType::Connected && std::chrono::steady_clock::now() < deadline) {
        driver.Reconnect();  // commits once the search found the box
        if (driver.GetStatus()->type == ModuleStatusType::Connected) break;
        std::this_thread::sleep_for(1ms);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(driver.GetStatus()->type, ModuleStatusType::Connected);
    EXPECT_EQ(err, "Failed to get modem status\n");
    // The first liveness check after connecting hits the same failing query and drops the link.
    driver.Reconnect();
    EXPECT_EQ(driver.GetStatus()->type, ModuleStatusType::Disconnected);
    driver.DeInit();
}

}  // namespace

// The fuzz harness hands the driver an open line in place of a port search.
TEST(SerialDriver, AdoptedLineGoesThroughTheIdentification) {
    struct Case {
        std::string greeting;
        bool identified;
        ProtocolVersion version;
        std::string next;
    } cases[] = {
        {"QOR Boardrd;ok;", true, ProtocolVersion::Legacy, "ok"},
        {"x QORDRZIK;READY;", true, ProtocolVersion::Capability, "READY"},
        {"hello;", false, ProtocolVersion::Unknown, ""},
        {"QOR Boardrd", false, ProtocolVersion::Unknown, ""},  // no ';' within the reads
    };
    for (const auto& c : cases) {
        int pair[2];
        // A connected socket pair stands in for the port. The greeting is written to one end
        // before AdoptLine, so identification reads it from the other.
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        // The search directory does not exist, so no port search can bring in a line other than
        // the adopted one.
        auto o = Fast("/nonexistent", std::make_shared<PtyLineControl>());
        SerialDriver driver(devicehub::SerialSettings{}, o);
        ASSERT_EQ(::write(pair[1], c.greeting.data(), c.greeting.size()), static_cast<ssize_t>(c.greeting.size()));
        EXPECT_EQ(driver.AdoptLine(pair[0]), c.identified) << c.greeting;
        // Identification alone does not connect; the next Reconnect commits the adopted line, as
        // it commits a finished search.
        EXPECT_EQ(driver.GetStatus()->type, ModuleStatusType::Disconnected) << "committed by the next Reconnect";
        if (c.identified) {
            driver.Reconnect();
            EXPECT_EQ(driver.GetStatus()->type, ModuleStatusType::Connected) << c.greeting;
            EXPECT_EQ(driver.GetStatus()->protocolVersion, c.version) << c.greeting;
            EXPECT_EQ(driver.PopMessage(), c.next) << c.greeting;
            driver.SendMsg("01;");
            char got[3] = {};
            // The sent bytes come out unchanged at the test's end of the pair.
            EXPECT_EQ(::read(pair[1], got, 3), 3);
            EXPECT_EQ(std::string(got, 3), "01;");
        }
        driver.DeInit();
        ::close(pair[1]);
    }
}
