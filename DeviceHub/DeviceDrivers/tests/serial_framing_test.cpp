// Message framing, identification and the port candidates of the serial driver.
#include <gtest/gtest.h>
#include <fstream>

#include "devicedrivers/serial_driver.h"
#include "devicedrivers/serial_framing.h"
#include "testsupport/fake_controller.h"

using devicehub::FrameMessages;
using devicehub::ProtocolVersion;

namespace {

// Builds an expected queue from string literals so each case can state its messages inline; Q({})
// gives an empty deque.
std::deque<std::string> Q(std::initializer_list<const char*> items) { return {items.begin(), items.end()}; }

TEST(SerialFraming, CutsAtEverySemicolonAndKeepsTheTail) {
    // Each case feeds new bytes after a leftover tail. The queue gets every piece before a ';',
    // even an empty one, and tailAfter keeps the unterminated rest: tail "tw" plus "o;" queues
    // "two" and leaves nothing.
    struct Case {
        std::string tail, bytes;
        std::deque<std::string> queued;
        std::string tailAfter;
    } cases[] = {
        {"", "a;;b;", Q({"a", "", "b"}), ""},
        {"", "one;tw", Q({"one"}), "tw"},
        {"tw", "o;", Q({"two"}), ""},
        {"ab", "c", Q({}), "abc"},
        {"", ";", Q({""}), ""},
        {"", "", Q({}), ""},
    };
    for (const auto& c : cases) {
        std::string tail = c.tail;
        std::deque<std::string> queue;
        FrameMessages(tail, c.bytes, queue);
        EXPECT_EQ(queue, c.queued) << c.tail << "|" << c.bytes;
        EXPECT_EQ(tail, c.tailAfter) << c.tail << "|" << c.bytes;
    }
}

TEST(SerialFraming, QueueDropsTheOldestBeyondItsLimit) {
    std::string bytes;
    // Messages "0" to "1004" plus the queued "old" make 1006 entries. With front "5", the six
    // oldest ("old" and "0" to "4") are the ones dropped.
    for (int i = 0; i < 1005; ++i) bytes += std::to_string(i) + ";";
    std::string tail;
    std::deque<std::string> queue{"old"};
    FrameMessages(tail, bytes, queue);
    ASSERT_EQ(queue.size(), devicehub::kSerialQueueLimit);
    EXPECT_EQ(queue.front(), "5");
    EXPECT_EQ(queue.back(), "1004");
}

TEST(SerialFraming, UnterminatedRestStaysBounded) {
    std::string tail;
    std::deque<std::string> queue;
    for (int i = 0; i < 100; ++i) {
        // 100 chunks of 256 bytes without a ';' total 25600 bytes; the tail must stay within
        // kSerialTailLimit after every chunk instead of growing.
        FrameMessages(tail, std::string(256, 'x'), queue);
        ASSERT_LE(tail.size(), devicehub::kSerialTailLimit);
    }
    FrameMessages(tail, "ok;", queue);
    ASSERT_EQ(queue.size(), 1u);
    // The one message is the bounded tail joined with "ok", hence the allowance of two extra
    // bytes.
    EXPECT_LE(queue.front().size(), devicehub::kSerialTailLimit + 2);
}

TEST(SerialFraming, IdentifiesTheControllerByTheEndOfItsFirstMessage) {
    struct Case {
        std::string message;
        ProtocolVersion version;
    } cases[] = {
        {"Board", ProtocolVersion::Legacy},      {"xxxr1", ProtocolVersion::Legacy},
        {"rd", ProtocolVersion::Legacy},         {"r1", ProtocolVersion::Legacy},
        {"QORDRZIK", ProtocolVersion::Capability}, {"V4 QORDRZIK", ProtocolVersion::Capability},
        {"QORDRZIKrd", ProtocolVersion::Legacy}, {"d", ProtocolVersion::Unknown},
        {"", ProtocolVersion::Unknown},          {"RD", ProtocolVersion::Unknown},
        {"ORDRZIK", ProtocolVersion::Unknown},   {"QORDRZIK ", ProtocolVersion::Unknown},
        {"r1 ", ProtocolVersion::Unknown},
    };
    // Only the end of the message decides: "xxxr1" and "V4 QORDRZIK" match, "QORDRZIKrd" is Legacy
    // because it ends in "rd", and a trailing space, upper case or a shortened marker gives
    // Unknown.
    for (const auto& c : cases) EXPECT_EQ(devicehub::IdentifyController(c.message), c.version) << c.message;
}

TEST(SerialPortSearch, TakesTheFourPrefixesInByteOrder) {
    testsupport::TempDir dir;
    // Names that differ in case, have a leading character, stop at "cu.usb" or use "ttyUSB" are
    // left out; the expected list is in byte order, so every "cu." name comes before every "tty."
    // one.
    for (const char* name : {"tty.usbserial-A", "tty.usbmodem1", "cu.usbserial-B", "cu.usbmodem2", "ttyUSB0",
                             "TTY.usbserial", "xtty.usbserial", "cu.usb", "tty.usbserial", "cu.usbmodem"}) {
        // Empty files are enough for the search to list them.
        std::ofstream(dir.path() + "/" + name) << "";
    }
    const std::string d = dir.path() + "/";
    EXPECT_EQ(devicehub::SerialDriver::CandidatePorts(dir.path()),
              (std::vector<std::string>{d + "cu.usbmodem", d + "cu.usbmodem2", d + "cu.usbserial-B",
                                        d + "tty.usbmodem1", d + "tty.usbserial", d + "tty.usbserial-A"}));
}

}  // namespace
