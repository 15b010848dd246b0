// Module errors: message cleaning and source prefixes.
#include <gtest/gtest.h>

#include "modcontrol/event_message.h"
#include "modcontrol/module_exception.h"

using modcontrol::ModuleException;
using modcontrol::ModuleExceptionType;

// Only the message is cleaned. Tab, CR, LF, the bytes 0x01 and 0x7F, and every byte above 0x7E are
// removed, while source and details keep their control characters as given.
TEST(ModuleException, MessageKeepsOnlyPrintableAscii) {
    struct Case { std::string in, out; };
    const Case cases[] = {
        {"two\twords\r\n", "twowords"},
        {"caf\xC3\xA9 ok", "caf ok"},
        {"\t\r\n\x01\x7F", ""},
    };
    for (const auto& c : cases) {
        ModuleException e(ModuleExceptionType::DeviceFailure, "a\tb", c.in, "d\ne");
        EXPECT_EQ(e.message, c.out);
        EXPECT_EQ(e.source, "a\tb");
        EXPECT_EQ(e.details, "d\ne");
    }
}

// ConcatSource always puts one space between prefix and source, so an empty source leaves a
// trailing space.
TEST(ModuleException, ConcatSourcePrefixes) {
    ModuleException e(ModuleExceptionType::DeviceFailure, "camera", "m", "");
    e.ConcatSource("get_photo_data");
    EXPECT_EQ(e.source, "get_photo_data camera");
    ModuleException empty(ModuleExceptionType::DeviceFailure, "", "m", "");
    empty.ConcatSource("get_photo_data");
    EXPECT_EQ(empty.source, "get_photo_data ");
}

TEST(ModuleException, EventKindFollowsErrorKind) {
    const auto failure = modcontrol::EventMessage(ModuleException(ModuleExceptionType::DeviceFailure, "s", "m", "d"));
    EXPECT_EQ(failure.type, modcontrol::EventMsgType::DeviceFailure);
    EXPECT_EQ(failure.count, 1);
    // Error kinds other than DeviceFailure, here the values 0 and 2 cast from int, become Error
    // events.
    for (int kind : {0, 2}) {
        const auto e = modcontrol::EventMessage(ModuleException(static_cast<ModuleExceptionType>(kind), "s", "m", "d"));
        EXPECT_EQ(e.type, modcontrol::EventMsgType::Error);
    }
}
