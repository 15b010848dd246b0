// The second protocol version's capability list and its text helpers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "controller_rig.h"
#include "hubsystem/qor_system/qor_controller_handler_v4.h"

namespace controller_test {
namespace {

using veredodiz::ControllerCapabilities;

// Each case feeds the list after a fourth-version greeting and expects pedal, high contrast,
// light, pslight and laser counts in that order. LIGHT_COUNT outranks COUNT for LIGHT and PSLIGHT
// but not for LASER. An unreadable count leaves the earlier value, so "COUNT=4" then "COUNT=x"
// keeps 4. Lowercase lines and lines after ENDLIST are ignored.
TEST(CapabilityList, IsReadUpToItsEnd) {
    const std::string end = "CAPABILITY ENDLIST";
    struct Case {
        std::vector<std::string> list;
        ControllerCapabilities caps;
        bool pedalPressed = false;  // a pedal event came with the list
    } cases[] = {
        {FakeController::FullCapabilityList(), {true, true, 1, 6, 2}},
        {{"CAPABILITY LIGHT COUNT=2 LIGHT_COUNT=3", end}, {false, false, 3, 0, 0}},
        {{"CAPABILITY LIGHT COUNT=x", end}, {}},
        {{"CAPABILITY LIGHT COUNT=4", "CAPABILITY LIGHT COUNT=x", end}, {false, false, 4, 0, 0}},
        {{"CAPABILITY LIGHT COUNT=4", "CAPABILITY LIGHT COUNT=5", end}, {false, false, 5, 0, 0}},
        {{"CAPABILITY LASER LIGHT_COUNT=2", end}, {}},
        {{"CAPABILITY LASER COUNT=3x", end}, {false, false, 0, 0, 3}},
        {{"CAPABILITY LASER COUNT=2", "CAPABILITY LASER COUNT=", end}, {false, false, 0, 0, 2}},
        {{" \t CAPABILITY PEDAL \t ", end}, {true, false, 0, 0, 0}},
        {{"CAPAB", "EVENT PEDAL", "CAPABILITY PSLIGHT COUNT=6", end}, {false, false, 0, 6, 0}, true},
        {{"CAPABILITYX PSLIGHT COUNT=6", end}, {false, false, 0, 6, 0}},
        {{"CAPABILITY PSLIGHT LIGHT_COUNT=4 COUNT=5", end}, {false, false, 0, 4, 0}},
        {{"CAPABILITY LIGHT =7 COUNT=-2", end}, {false, false, -2, 0, 0}},
        {{"CAPABILITY", "CAPABILITY UNKNOWN COUNT=3", "capability PEDAL", end}, {}},
        {{end, "CAPABILITY LASER COUNT=2"}, {}},
        {{"  CAPABILITY   HIGHCONTRAST COUNT=1", "CAPABILITY\tENDLIST"}, {false, true, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        Rig rig(FakeProtocol::V4, FakeController::V4Greeting(c.list));
        // The printed list labels every failure, since one loop runs all cases.
        const std::string label = testing::PrintToString(c.list);
        ASSERT_TRUE(rig.Connect()) << label;
        auto handler = rig.Handler();
        // Capabilities are compared right after Connect, before any extra cycles run.
        EXPECT_EQ(handler->GetCapabilities(), c.caps) << label;
        // A pedal event met while reading the list is a press, not part of
        // the list; whatever followed the list is dropped by the cycles.
        for (int i = 0; i < 3; ++i) rig.controller->Cycle();
        // Only the case with "EVENT PEDAL" inside the list expects a press.
        EXPECT_EQ(handler->GetPedalPushed(), c.pedalPressed) << label;
        // An empty pop means no message is left in the driver queue after three cycles.
        EXPECT_EQ(rig.controller->driver->PopMessage(), "") << label;
    }
}

// Each list is one PEDAL line, fillers minus one filler lines and ENDLIST, so 63 fillers give 64
// messages before the end. 64 fillers give 65 messages and still connect, while 65 fillers give 66
// and time out.
TEST(CapabilityList, AListThatDoesNotEndIsCutAfterSixtyFourMessages) {
    struct Case {
        int fillers;
        bool ends;
    } cases[] = {{63, true}, {64, true}, {65, false}};
    for (const auto& c : cases) {
        std::vector<std::string> list{"CAPABILITY PEDAL"};
        for (int i = 1; i < c.fillers; ++i) list.push_back("FILLER " + std::to_string(i));
        list.push_back("CAPABILITY ENDLIST");
        Rig rig(FakeProtocol::V4, FakeController::V4Greeting(list));
        if (c.ends) {
            ASSERT_TRUE(rig.Connect()) << c.fillers;
            EXPECT_TRUE(rig.Handler()->GetCapabilities().pedal) << c.fillers;
        } else {
            EXPECT_THAT([&] { rig.Connect(); },
                        testing::ThrowsMessage<std::runtime_error>("Serial msg response (AnyMsg) timeout."))
                << c.fillers;
            // A cut-off list stores nothing, not even the PEDAL line read first.
            EXPECT_EQ(rig.Handler()->GetCapabilities(), ControllerCapabilities{}) << "nothing stored";
        }
    }
}

// The greeting holds no capability lines, and anyMsgAttempts is set to 5 for the wait.
TEST(CapabilityList, NoListMeansNoCapabilities) {
    Rig rig(FakeProtocol::V4, "QOR V4 QORDRZIK;READY;", [](devicehub::SerialTimings& t) { t.anyMsgAttempts = 5; });
    EXPECT_THAT([&] { rig.Connect(); },
                testing::ThrowsMessage<std::runtime_error>("Serial msg response (AnyMsg) timeout."));
    auto handler = rig.Handler();
    EXPECT_EQ(handler->GetCapabilities(), ControllerCapabilities{});
    // High contrast cannot be changed once the capabilities are empty.
    EXPECT_THAT([&] { handler->SetHighContrast(true); },
                testing::ThrowsMessage<std::invalid_argument>("Unable to change high contrast: not supported"));
}

// The message right after the identification is skipped, so PEDAL is lost and only the laser count
// of 2 is kept.
TEST(CapabilityList, TheMessageAfterTheIdentificationIsNotPartOfIt) {
    Rig rig(FakeProtocol::V4, "QOR V4 QORDRZIK;CAPABILITY PEDAL;CAPABILITY LASER COUNT=2;CAPABILITY ENDLIST;");
    ASSERT_TRUE(rig.Connect());
    EXPECT_EQ(rig.Handler()->GetCapabilities(), (ControllerCapabilities{false, false, 0, 0, 2}));
}

// Leading spaces or tabs and a sign are accepted, and parsing stops at the first non-digit. "0x10"
// gives 0, while no digits or a value too large for int return the fallback.
TEST(CapabilityText, ToIntSafeFollowsStoiAndFallsBack) {
    struct Case {
        std::string text;
        int fallback, result;
    } cases[] = {
        {"", 7, 7},      {"12", 7, 12},     {"  -3", 7, -3},  {"+4", 7, 4},
        {"12x", 7, 12},  {"x12", 7, 7},     {"-", 7, 7},      {"99999999999", 7, 7},
        {"0x10", 7, 0},  {"\t5", 7, 5},
    };
    for (const auto& c : cases) EXPECT_EQ(parser::ToIntSafe(c.text, c.fallback), c.result) << c.text;
}

// Words split on spaces and tabs. The text before a word's first '=' is the key and the rest is
// the value, and a word with no '=' gets an empty value. A repeated key keeps its last value, so
// "A=1 A" leaves A empty.
TEST(CapabilityText, ParseMessageSplitsWordsAtTheirFirstEquals) {
    using Map = std::unordered_map<std::string, std::string>;
    struct Case {
        std::string text;
        Map map;
    } cases[] = {
        {"CAPABILITY LIGHT COUNT=1", {{"CAPABILITY", ""}, {"LIGHT", ""}, {"COUNT", "1"}}},
        {"A=1 A=2", {{"A", "2"}}},
        {"A=1 A", {{"A", ""}}},
        {"K=a=b", {{"K", "a=b"}}},
        {"=5", {{"", "5"}}},
        {" \t ", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(veredodiz::ParseMessage(c.text), c.map) << c.text;
}

}  // namespace
}  // namespace controller_test
