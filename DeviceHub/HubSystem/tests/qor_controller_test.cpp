// The controller device with both protocol handlers, end to end over the serial driver and a fake box.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "controller_rig.h"
#include "hubsystem/qor_system/qor_controller_handler_v3.h"
#include "hubsystem/qor_system/qor_controller_handler_v4.h"
#include "hubsystem/qor_system/sim_qor_controller.h"

namespace controller_test {
namespace {

using veredodiz::ControllerCapabilities;
using veredodiz::QORControllerHandler;
using Op = std::function<void(QORControllerHandler&)>;

// One row of a command table: the operation to run on a connected handler, the exact bytes the
// fake box must receive because of it, and, when the operation must fail, the full text its
// exception carries. An empty byte string means the operation must send nothing.
struct CommandCase {
    std::string what;
    Op op;
    std::string bytes;                  // exactly what the box receives
    std::optional<std::string> error;   // the operation's error text, if it fails
};

// Runs each case on a freshly connected controller and follows it with a
// marker command, so a stray extra byte shows as well as a missing one.
void RunCommandTable(const std::function<Rig()>& make, const std::string& initBytes, const Op& marker,
                     const std::string& markerBytes, const std::vector<CommandCase>& cases) {
    // Each case builds its own rig, so state cached by an earlier case (lasers on, high contrast
    // switched) cannot change what a later case sends.
    for (const auto& c : cases) {
        Rig rig = make();
        ASSERT_TRUE(rig.Connect()) << c.what;
        // The connect bytes are checked first and then skipped by offset, so the later comparison
        // starts at the first byte the case caused. For the first version the connect bytes are
        // "31;", so a case's bytes are read from offset 3.
        ASSERT_EQ(rig.ReceivedAfter(0, initBytes.size()), initBytes) << c.what;
        auto handler = rig.Handler();
        if (c.error) {
            // The exception's what() must equal the expected text exactly. The marker still runs
            // after the throw, which shows that a refused operation leaves the handler usable.
            EXPECT_THAT([&] { c.op(*handler); }, testing::Throws<std::exception>(testing::Property(
                                                     &std::exception::what, testing::StrEq(*c.error))))
                << c.what;
        } else {
            c.op(*handler);
        }
        // The marker's bytes close the window that is compared. A case that sends one byte too
        // many or too few shifts the marker, and the comparison fails even when the case's own
        // bytes look right.
        marker(*handler);
        // Exactly the case bytes plus the marker bytes are read after the connect bytes. For
        // "laser on" on the first version that is "01;11;" then "20;", nine bytes from offset 3.
        EXPECT_EQ(rig.ReceivedAfter(initBytes.size(), c.bytes.size() + markerBytes.size()), c.bytes + markerBytes)
            << c.what;
        // Every answer was taken by its command: a pedal report is what the next cycle sees.
        rig.box.Send("bt EVENT PEDAL;");  // the pedal token of either version
        rig.controller->Cycle();
        EXPECT_TRUE(handler->GetPedalPushed()) << c.what << ": an answer was left in the queue";
    }
}

// On the first version, Connect sends "31;", and afterwards high contrast counts as on. This is
// why the "already on" row sends nothing. SetPhotoLight(false), which sends "20;", is the marker.
// The "light off" row then expects "20;" twice, so the photo light is not skipped on repeats the
// way high contrast is.
TEST(QORController, FirstVersionCommandsAreExact) {
    // Each factory binds a setter and its argument into an Op, so every table row stays one line.
    auto light = [](bool on) { return Op([on](QORControllerHandler& h) { h.SetPhotoLight(on); }); };
    auto laser = [](bool on) { return Op([on](QORControllerHandler& h) { h.SetLaser(on); }); };
    auto contrast = [](bool on) { return Op([on](QORControllerHandler& h) { h.SetHighContrast(on); }); };
    // Laser on sends "01;11;", one command for each of two lasers. Ring light is refused with its
    // own text and sends nothing.
    RunCommandTable(Rig::V1, "31;", light(false), "20;",
                    {
                        {"laser on", laser(true), "01;11;", {}},
                        {"laser off", laser(false), "00;10;", {}},
                        {"light on", light(true), "21;", {}},
                        {"light off", light(false), "20;", {}},
                        {"high contrast on, already on after the probe", contrast(true), "", {}},
                        {"high contrast off", contrast(false), "30;", {}},
                        {"high contrast off, on",
                         [](QORControllerHandler& h) {
                             // Off then on sends both "30;" and "31;": the cached state differs
                             // before each call, so neither call is dropped.
                             h.SetHighContrast(false);
                             h.SetHighContrast(true);
                         },
                         "30;31;", {}},
                        {"ring light", [](QORControllerHandler& h) { h.SetRingLight(1); }, "",
                         "RingLight not supported"},
                    });
}

// On the second version Connect writes nothing, and high contrast starts off, so switching it off
// sends nothing. The ring index is sent as given, including 0 and -1, so this layer checks no
// range. The pedal check in RunCommandTable shows that each command consumed its answers.
TEST(QORController, SecondVersionCommandsAreExactAndEachTakesItsAnswers) {
    auto light = [](bool on) { return Op([on](QORControllerHandler& h) { h.SetPhotoLight(on); }); };
    auto laser = [](bool on) { return Op([on](QORControllerHandler& h) { h.SetLaser(on); }); };
    auto ring = [](int n) { return Op([n](QORControllerHandler& h) { h.SetRingLight(n); }); };
    auto contrast = [](bool on) { return Op([on](QORControllerHandler& h) { h.SetHighContrast(on); }); };
    RunCommandTable(Rig::V4, "", light(false), "LIGHT INDEX=0 STATUS=0;",
                    {
                        {"laser on", laser(true), "LASER INDEX=0 STATUS=1;LASER INDEX=1 STATUS=1;", {}},
                        {"laser off", laser(false), "LASER INDEX=0 STATUS=0;LASER INDEX=1 STATUS=0;", {}},
                        {"light on", light(true), "LIGHT INDEX=0 STATUS=1;", {}},
                        {"ring light 3", ring(3), "PSLIGHT INDEX=3;", {}},
                        {"ring light 0", ring(0), "PSLIGHT INDEX=0;", {}},
                        {"ring light -1", ring(-1), "PSLIGHT INDEX=-1;", {}},
                        {"high contrast off, already off", contrast(false), "", {}},
                        {"high contrast on twice",
                         [](QORControllerHandler& h) {
                             // The second call matches the state the first call set, so only one
                             // HIGHCONTRAST command reaches the box.
                             h.SetHighContrast(true);
                             h.SetHighContrast(true);
                         },
                         "HIGHCONTRAST STATUS=1;", {}},
                        {"high contrast on, off",
                         [](QORControllerHandler& h) {
                             h.SetHighContrast(true);
                             h.SetHighContrast(false);
                         },
                         "HIGHCONTRAST STATUS=1;HIGHCONTRAST STATUS=0;", {}},
                    });
}

// The handler type follows the version found at Connect: a first-version box gets
// QORControllerHandlerV3, and a second-version box gets QORControllerHandlerV4. Before Connect,
// the installed handler reports itself not connected.
TEST(QORController, ChoosesTheHandlerByTheIdentifiedVersion) {
    {
        Rig rig = Rig::V1();
        EXPECT_FALSE(rig.Handler()->IsConnected());
        ASSERT_TRUE(rig.Connect());
        auto handler = rig.Handler();
        EXPECT_NE(std::dynamic_pointer_cast<veredodiz::QORControllerHandlerV3>(handler), nullptr);
        EXPECT_TRUE(handler->IsConnected());
        // The second capability field is the high-contrast support that the probe decides, as the
        // next test shows by varying the probe's answer.
        EXPECT_EQ(handler->GetCapabilities(), (ControllerCapabilities{false, true, 0, 0, 0}));
    }
    {
        Rig rig = Rig::V4();
        ASSERT_TRUE(rig.Connect());
        auto handler = rig.Handler();
        EXPECT_NE(std::dynamic_pointer_cast<veredodiz::QORControllerHandlerV4>(handler), nullptr);
        EXPECT_EQ(handler->GetCapabilities(), (ControllerCapabilities{true, true, 1, 6, 2}));
        // Connecting to the second version leaves the box's received bytes empty.
        EXPECT_EQ(rig.box.Received(), "") << "the second version's Init only listens";
    }
}

// Only the exact answer "ok" turns on high-contrast support. Uppercase, a trailing space and a
// longer word all count as unsupported. After that, SetHighContrast(true) throws invalid_argument
// instead of writing anything.
TEST(QORController, FirstVersionProbeCountsOnlyAnExactOk) {
    struct Case {
        std::string answer;
        bool supported;
    } cases[] = {{"ok", true}, {"OK", false}, {"ok ", false}, {"okay", false}};
    for (const auto& c : cases) {
        Rig rig = Rig::V1();
        rig.box.SetProbeAnswer(c.answer);
        ASSERT_TRUE(rig.Connect()) << c.answer;
        auto handler = rig.Handler();
        EXPECT_EQ(handler->GetCapabilities(), (ControllerCapabilities{false, c.supported, 0, 0, 0})) << c.answer;
        if (!c.supported) {
            EXPECT_THAT([&] { handler->SetHighContrast(true); },
                        testing::ThrowsMessage<std::invalid_argument>("Unable to change high contrast: not supported"));
        }
        // A cycle right after Connect must find nothing to treat as a press, which shows that the
        // probe's answer was consumed during Connect.
        rig.controller->Cycle();
        EXPECT_FALSE(handler->GetPedalPushed()) << "the probe's answer is never a pedal press";
    }
}

// With anyMsgAttempts lowered to 5, the unanswered probe fails quickly with the AnyMsg timeout,
// and Connect throws. The V3 handler stays installed, still reports connected, and holds default
// (empty) capabilities.
TEST(QORController, FirstVersionProbeWithoutAnswerFailsTheConnect) {
    Rig rig(FakeProtocol::V1, FakeController::V1Greeting(), [](devicehub::SerialTimings& t) { t.anyMsgAttempts = 5; });
    rig.box.SetProbeAnswer("");
    EXPECT_THAT([&] { rig.Connect(); },
                testing::ThrowsMessage<std::runtime_error>("Serial msg response (AnyMsg) timeout."));
    auto handler = rig.Handler();
    ASSERT_NE(std::dynamic_pointer_cast<veredodiz::QORControllerHandlerV3>(handler), nullptr)
        << "the handler stays installed";
    EXPECT_EQ(handler->GetCapabilities(), ControllerCapabilities{});
    EXPECT_TRUE(handler->IsConnected());
}

// Trace: the lasers go on at 0 ms, then again at 1500 ms, which sends the on bytes a second time
// and restarts the timer. At 3499 ms, 1999 ms after the restart, a cycle sends nothing. At 3500 ms
// the cycle sends the off bytes. Five seconds later a cycle adds nothing.
TEST(QORController, LasersSwitchOffAtTwoSecondsAndNotBefore) {
    struct Case {
        std::function<Rig()> make;
        std::string init, on, marker, off;
    } cases[] = {
        {Rig::V1, "31;", "01;11;", "21;", "00;10;"},
        {Rig::V4, "", "LASER INDEX=0 STATUS=1;LASER INDEX=1 STATUS=1;", "LIGHT INDEX=0 STATUS=1;",
         "LASER INDEX=0 STATUS=0;LASER INDEX=1 STATUS=0;"},
    };
    for (const auto& c : cases) {
        Rig rig = c.make();
        ASSERT_TRUE(rig.Connect());
        rig.ReceivedAfter(0, c.init.size());
        auto handler = rig.Handler();
        handler->SetLaser(true);
        rig.clock->Advance(1500ms);
        handler->SetLaser(true);  // a switch-on restarts the two seconds
        rig.clock->Advance(1999ms);
        rig.controller->Cycle();
        // The photo-light command marks a point in the byte stream. Whatever the preceding cycle
        // sent appears just before this marker in the expected string.
        handler->SetPhotoLight(true);
        rig.clock->Advance(1ms);
        rig.controller->Cycle();
        handler->SetPhotoLight(true);
        rig.clock->Advance(5000ms);
        rig.controller->Cycle();  // already off: nothing more
        handler->SetPhotoLight(true);
        const std::string expected = c.on + c.on + c.marker + c.off + c.marker + c.marker;
        EXPECT_EQ(rig.ReceivedAfter(c.init.size(), expected.size()), expected);
    }
}

// The box is unplugged before the two seconds run out, so the switch-off write fails. The second
// pass throws the same error as the first, which shows that a failed switch-off stays pending and
// is tried again on each cycle.
TEST(QORController, FailedLaserSwitchOffIsTriedAgain) {
    for (auto make : {std::function<Rig()>(Rig::V1), std::function<Rig()>(Rig::V4)}) {
        Rig rig = make();
        ASSERT_TRUE(rig.Connect());
        rig.Handler()->SetLaser(true);
        rig.box.Unplug();
        rig.clock->Advance(2000ms);
        for (int pass = 0; pass < 2; ++pass) {
            EXPECT_THAT([&] { rig.controller->Cycle(); },
                        testing::ThrowsMessage<std::runtime_error>("Error writing to serial port"))
                << "pass " << pass;
        }
    }
}

// With a 50 ms write deadline and a box that has stopped reading, commands fill the line until one
// write times out. After that, the controller counts as disconnected and DeInit returns without
// waiting.
TEST(QORController, BoxThatStopsReadingCostsOneWriteDeadlineAndThenCountsAsGone) {
    Rig rig(FakeProtocol::V1, FakeController::V1Greeting(), [](devicehub::SerialTimings& t) { t.writeTimeout = 50ms; });
    ASSERT_TRUE(rig.Connect());
    auto handler = rig.Handler();
    rig.box.StopReading();
    // Commands pile up in the line until one misses the write deadline.
    std::string error;
    // The bound keeps the loop finite. If no write ever failed, error would stay empty and the
    // check below would report it.
    for (int i = 0; i < 1'000'000 && error.empty(); ++i) {
        try {
            handler->SetPhotoLight(true);
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
    }
    EXPECT_EQ(error, "Error writing to serial port");
    // After the write failure, Reconnect reports Disconnected and replaces the V3 handler.
    rig.controller->Reconnect();  // the status poll sees the link lost
    EXPECT_EQ(rig.controller->GetStatus()->type, modcontrol::ModuleStatusType::Disconnected);
    EXPECT_EQ(std::dynamic_pointer_cast<veredodiz::QORControllerHandlerV3>(rig.Handler()), nullptr);
    rig.controller->DeInit();  // nothing is left to wait for at shutdown
}

// On the first version, a message counts as a press when it contains "bt" exactly, in any
// position. On the second version it must contain "EVENT PEDAL" with a single space. Each cycle
// handles one message, so "a;bt;" latches on the second cycle. A latched press reads true once,
// then false.
TEST(QORController, PedalReportsLatchOncePerPress) {
    struct Case {
        std::function<Rig()> make;
        std::string sent;
        std::vector<bool> perCycle;  // GetPedalPushed after each cycle
    } cases[] = {
        {Rig::V1, "xxbtyy;", {true, false}},
        {Rig::V1, "bt;", {true, false}},
        {Rig::V1, "b t;BT;", {false, false}},
        {Rig::V1, "a;bt;", {false, true, false}},  // one message per cycle
        {Rig::V4, "a EVENT PEDALb;", {true, false}},
        {Rig::V4, "EVENT PEDA;EVENT  PEDAL;", {false, false, false}},
        {Rig::V4, "bt;EVENT PEDAL;", {false, true}},
    };
    for (const auto& c : cases) {
        Rig rig = c.make();
        ASSERT_TRUE(rig.Connect()) << c.sent;
        auto handler = rig.Handler();
        rig.box.Send(c.sent);
        std::vector<bool> seen;
        // One cycle and one reading for each expected value, so the length of perCycle decides how
        // many messages are drawn from the line.
        for (std::size_t i = 0; i < c.perCycle.size(); ++i) {
            rig.controller->Cycle();
            seen.push_back(handler->GetPedalPushed());
        }
        EXPECT_EQ(seen, c.perCycle) << c.sent;
    }
}

// The first cycle latches "bt". The second cycle reads "x", which is no press and does not clear
// the latch. Only the first GetPedalPushed clears it.
TEST(QORController, PressesLatchedWithoutReadingStayUntilRead) {
    Rig rig = Rig::V1();
    ASSERT_TRUE(rig.Connect());
    auto handler = rig.Handler();
    rig.box.Send("bt;x;");
    rig.controller->Cycle();
    rig.controller->Cycle();
    EXPECT_TRUE(handler->GetPedalPushed());
    EXPECT_FALSE(handler->GetPedalPushed());
}

// Pedal events that arrive while the probe, the greeting, the capability list or a command waits
// for its answer are latched and skipped, and the wait goes on to the real answer. The
// capabilities still come out in full, and the press reads true exactly once.
TEST(QORController, PedalEventsMetWhileWaitingForAnAnswerAreLatchedAndTheWaitGoesOn) {
    // Frames each message the way the fake box sends it: {"A", "B"} becomes "A;B;".
    auto list = [](std::vector<std::string> messages) {
        std::string out;
        for (const auto& m : messages) out += m + ";";
        return out;
    };
    const auto caps = FakeController::FullCapabilityList();
    const std::string v4 = "QOR V4 QORDRZIK;";
    const ControllerCapabilities full{true, true, 1, 6, 2};
    struct Case {
        std::string what;
        std::function<Rig()> make;
        std::string probeAnswer;  // first version: the box's answer to the probe
        std::string answer;       // second version: the box's answer to every command
        Op op;
        ControllerCapabilities capabilities;
    };
    const Case cases[] = {
        {"first version's probe", Rig::V1, "bt;ok", "", {}, {false, true, 0, 0, 0}},
        {"second version's line before the list",
         [&] { return Rig(FakeProtocol::V4, v4 + "EVENT PEDAL;READY;" + list(caps)); }, "", "", {}, full},
        {"second version's capability list",
         [&] {
             // "EVENT PEDAL" is placed between the second and third capability entries. The full
             // capabilities are still expected, so the event neither counts as an entry nor ends
             // the list.
             return Rig(FakeProtocol::V4, v4 + "READY;" + list({caps[0], caps[1], "EVENT PEDAL", caps[2], caps[3],
                                                               caps[4], caps[5]}));
         },
         "", "", {}, full},
        {"light command", Rig::V4, "", "EVENT PEDAL;OK", [](QORControllerHandler& h) { h.SetPhotoLight(true); },
         full},
        {"laser command's two answers", Rig::V4, "", "EVENT PEDAL;OK",
         [](QORControllerHandler& h) { h.SetLaser(true); }, full},
        {"ring light command", Rig::V4, "", "a EVENT PEDAL b;OK", [](QORControllerHandler& h) { h.SetRingLight(2); },
         full},
    };
    for (const auto& c : cases) {
        Rig rig = c.make();
        // An empty probeAnswer keeps the fake box's default probe answer.
        if (!c.probeAnswer.empty()) rig.box.SetProbeAnswer(c.probeAnswer);
        ASSERT_TRUE(rig.Connect()) << c.what;
        auto handler = rig.Handler();
        // SetAnswer makes the box give the same reply to every command. The laser's two commands
        // therefore each meet "EVENT PEDAL;OK", and both events latch into one press.
        if (c.op) {
            rig.box.SetAnswer(c.answer);
            c.op(*handler);
        }
        EXPECT_EQ(handler->GetCapabilities(), c.capabilities) << c.what;
        EXPECT_TRUE(handler->GetPedalPushed()) << c.what << ": the press was lost";
        EXPECT_FALSE(handler->GetPedalPushed()) << c.what;
        // The real answer was taken too: the next message is the box's next one.
        rig.box.Send("NEXT;");
        // GetAnyMsg reads the next message straight from the driver. If an "OK" had been left
        // queued, it would come back here instead of "NEXT".
        EXPECT_EQ(rig.controller->driver->GetAnyMsg(), "NEXT") << c.what << ": an answer was left behind";
    }
}

// A wait skips up to 64 pedal events. With 64 events the "OK" behind them is reached. With 65 the
// wait gives up with the AnyMsg timeout, even though "OK" follows. In both cases the press is
// latched.
TEST(QORController, AnAnswerWaitPassesOverAtMostSixtyFourPedalEvents) {
    struct Case {
        int events;
        bool answered;
    } cases[] = {{64, true}, {65, false}};
    for (const auto& c : cases) {
        Rig rig = Rig::V4();
        ASSERT_TRUE(rig.Connect()) << c.events;
        std::string answer;
        for (int i = 0; i < c.events; ++i) answer += "EVENT PEDAL;";
        rig.box.SetAnswer(answer + "OK");
        auto handler = rig.Handler();
        if (c.answered) {
            handler->SetPhotoLight(true);
        } else {
            EXPECT_THAT([&] { handler->SetPhotoLight(true); },
                        testing::ThrowsMessage<std::runtime_error>("Serial msg response (AnyMsg) timeout."))
                << "a box that sends only pedal events must not hold the hub";
        }
        EXPECT_TRUE(handler->GetPedalPushed()) << c.events;
    }
}

// The nine bytes are the first-version probe "31;" and the two laser-on commands. After the
// unplug, Reconnect reports "Control" as Disconnected and installs a handler that is neither V3
// nor connected. Plugging in a second-version box then leads to a V4 handler with full
// capabilities.
TEST(QORController, UnplugFallsBackToTheInternalHandlerAndSearchesAgain) {
    Rig rig = Rig::V1();
    ASSERT_TRUE(rig.Connect());
    auto old = rig.Handler();
    old->SetLaser(true);
    ASSERT_EQ(rig.ReceivedAfter(0, 9), "31;01;11;");
    rig.box.Unplug();
    rig.controller->Reconnect();  // the old handler's DeInit sends nothing while down
    EXPECT_EQ(rig.controller->GetStatus()->type, modcontrol::ModuleStatusType::Disconnected);
    EXPECT_EQ(rig.controller->GetStatus()->name, "Control");
    EXPECT_FALSE(rig.Handler()->IsConnected());
    EXPECT_EQ(std::dynamic_pointer_cast<veredodiz::QORControllerHandlerV3>(rig.Handler()), nullptr);
    EXPECT_FALSE(old->IsConnected()) << "a handler still held sees the link down";

    rig.box.Plug(FakeController::V4Greeting(FakeController::FullCapabilityList()));
    ASSERT_TRUE(rig.Connect());
    EXPECT_NE(std::dynamic_pointer_cast<veredodiz::QORControllerHandlerV4>(rig.Handler()), nullptr);
    EXPECT_EQ(rig.Handler()->GetCapabilities(), (ControllerCapabilities{true, true, 1, 6, 2}));
}

// "bb" is still queued when the link drops. If it reached the new box's probe, the probe would
// read it instead of the exact "ok", and high-contrast support would come out false.
TEST(QORController, MessagesOfALostLinkDoNotReachTheNextBox) {
    Rig rig = Rig::V1();
    ASSERT_TRUE(rig.Connect());
    rig.box.Send("aa;bb;");
    rig.controller->Cycle();  // takes "aa", leaves "bb" queued
    rig.box.Unplug();
    rig.controller->Reconnect();
    ASSERT_EQ(rig.controller->GetStatus()->type, modcontrol::ModuleStatusType::Disconnected);
    rig.box.Plug(FakeController::V1Greeting());
    ASSERT_TRUE(rig.Connect());
    EXPECT_TRUE(rig.Handler()->GetCapabilities().highContrast) << "the probe read a stale message";
}

// DeInit switches both lasers off and then the photo light off. It sends the light command even
// when the unanswered laser commands make it throw the AnyMsg timeout (with anyMsgAttempts lowered
// to 20). In every case the status ends as Disconnected.
TEST(QORController, DeInitSwitchesLasersAndLightOffWhileUp) {
    const auto quick = [](devicehub::SerialTimings& t) { t.anyMsgAttempts = 20; };
    struct Case {
        std::string what;
        std::function<Rig()> make;
        std::string init, off;
        std::optional<std::string> error;
        std::string unanswered = "";  // the box does not answer commands of this keyword
    } cases[] = {
        {"first version", Rig::V1, "31;", "00;10;20;", {}},
        {"second version", Rig::V4, "", "LASER INDEX=0 STATUS=0;LASER INDEX=1 STATUS=0;LIGHT INDEX=0 STATUS=0;", {}},
        // A failing laser switch-off must not leave the photo light on.
        {"second version, laser unanswered",
         [&] { return Rig(FakeProtocol::V4, FakeController::V4Greeting(FakeController::FullCapabilityList()), quick); },
         "", "LASER INDEX=0 STATUS=0;LASER INDEX=1 STATUS=0;LIGHT INDEX=0 STATUS=0;",
         "Serial msg response (AnyMsg) timeout.", "LASER"},
    };
    for (const auto& c : cases) {
        Rig rig = c.make();
        ASSERT_TRUE(rig.Connect()) << c.what;
        // An empty answer for "LASER" means the box never replies to laser commands.
        if (!c.unanswered.empty()) rig.box.SetAnswerFor(c.unanswered, "");
        if (c.error) {
            EXPECT_THAT([&] { rig.controller->DeInit(); }, testing::ThrowsMessage<std::runtime_error>(*c.error))
                << c.what;
        } else {
            rig.controller->DeInit();
        }
        EXPECT_EQ(rig.ReceivedAfter(c.init.size(), c.off.size()), c.off) << c.what;
        EXPECT_EQ(rig.controller->GetStatus()->type, modcontrol::ModuleStatusType::Disconnected) << c.what;
    }
    Rig idle = Rig::V1();
    // A controller that never connected sends no switch-off bytes at DeInit.
    idle.controller->DeInit();  // never connected: the internal handler does nothing
    EXPECT_EQ(idle.box.Received(), "");
}

// Before Connect, the installed handler refuses every call with a runtime_error. GetPedalPushed,
// SetHighContrast and GetCapabilities each use the text "Serial Device not Connected".
TEST(QORController, NotConnectedHandlerRefusesWithItsOwnTexts) {
    Rig rig = Rig::V1();
    auto h = rig.Handler();
    EXPECT_FALSE(h->IsConnected());
    struct Case {
        std::string what;
        std::function<void()> op;
        std::string text;
    } cases[] = {
        {"GetPedalPushed", [&] { h->GetPedalPushed(); }, "Serial Device not Connected"},
        {"SetPhotoLight", [&] { h->SetPhotoLight(true); }, "Serial Device not Connecte"},
        {"SetRingLight", [&] { h->SetRingLight(1); }, "Serial Device not Connecte"},
        {"SetLaser", [&] { h->SetLaser(true); }, "Serial Device not Connecte"},
        {"SetHighContrast", [&] { h->SetHighContrast(true); }, "Serial Device not Connected"},
        {"GetCapabilities", [&] { h->GetCapabilities(); }, "Serial Device not Connected"},
    };
    for (const auto& c : cases) {
        // ThrowsMessage compares the whole message, so each row pins the handler's exact text.
        EXPECT_THAT(c.op, testing::ThrowsMessage<std::runtime_error>(c.text)) << c.what;
    }
    // A cycle on a controller that never connected must not throw.
    rig.controller->Cycle();  // nothing to do, nothing fails
}

// The simulated controller reports full capabilities and counts as connected. It accepts every
// setter without effect and never reports a press. Its status says Simulated under the name it was
// given.
TEST(SimQorController, ReportsFixedCapabilitiesAndIgnoresEverySwitch) {
    veredodiz::SimQorController sim("Control");
    veredodiz::QORControllerHandler& h = sim;
    EXPECT_EQ(h.GetCapabilities(), (ControllerCapabilities{true, true, 1, 6, 2}));
    EXPECT_TRUE(h.IsConnected());
    h.SetLaser(true);
    h.SetPhotoLight(true);
    h.SetRingLight(7);
    h.SetHighContrast(true);
    EXPECT_FALSE(h.GetPedalPushed());
    // The simulation is also a PedalHandler, and through that base it reports no press as well.
    EXPECT_FALSE(static_cast<veredodiz::PedalHandler&>(sim).GetPedalPushed());
    auto status = sim.GetStatus();
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->name, "Control");
    EXPECT_EQ(status->type, modcontrol::ModuleStatusType::Simulated);
    sim.Reconnect();
    sim.Cycle();
    sim.DeInit();
    // Pointer equality: after Reconnect, Cycle and DeInit, the same status object is returned, not
    // a rebuilt one.
    EXPECT_EQ(sim.GetStatus(), status);
}

}  // namespace
}  // namespace controller_test
