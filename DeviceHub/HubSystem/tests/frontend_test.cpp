// The frontend over a real loopback socket: intake, dispatch, replies, image records and link loss.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <opencv2/core.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "testsupport/event_recorder.h"
#include "frontend_fakes/fake_system.h"
#include "frontend_fakes/loopback_client.h"
#include "hubsystem/qor_system/command_ids.h"
#include "hubsystem/qor_system/frontend.h"
#include "hubsystem/qor_system/frontend_dispatch.h"
#include "hubsystem/qor_system/msgp_func.h"

namespace {

using frontend_fakes::Bytes;
using testsupport::EventRecorder;
using frontend_fakes::Frame;
using frontend_fakes::FrontendFakeSystem;
using frontend_fakes::LoopbackClient;
using frontend_fakes::PollUntil;
using modcontrol::EventMsgType;
using msgpack11::MsgPack;
using namespace std::chrono_literals;

using System = FrontendFakeSystem;
using Body = std::function<void(veredodiz::FrontendTask<System>::ResultMap&,
                                veredodiz::FrontendTask<System>::ImageList&)>;

// A command whose work the test supplies.
class FakeCommand : public veredodiz::FrontendTask<System> {
public:
    // The base always gets the task name "FakeCommand", whatever the id. Events logged under the
    // task name therefore show "FakeCommand" as their source, while the id only becomes the
    // reply's "msg" value.
    FakeCommand(std::string id, Body body) : FrontendTask<System>("FakeCommand"), id_(std::move(id)), body_(body) {}
    // Runs the test's body and ignores the system pointer. Whatever the body writes to data or
    // pushes to images forms the reply. Anything it throws reaches the frontend's error handling
    // unchanged.
    void AddOutputData(std::shared_ptr<System>, ResultMap& data, ImageList& images) override { body_(data, images); }
    std::string ResponseID() override { return id_; }

private:
    // Returned by ResponseID, so a reply to "fake_echo" carries "msg": "fake_echo".
    std::string id_;
    Body body_;
};

// The command table plus test commands; a "fake_keyed" request needs "state".
class TestFrontend : public veredodiz::Frontend<System> {
public:
    using Frontend::Frontend;
    // Names are resolved in order: "fake_keyed" first, then the test's commands map, then the real
    // command table. An entry in commands would therefore shadow a real command of the same name.
    std::shared_ptr<modcontrol::Task<System>> CreateTaskFromMsg(std::string name, Request& request) override {
        if (name == "fake_keyed") {
            // Throws when "state" is absent. The refused-requests test expects this as the logged
            // message "Missing required bool key: state", with no task created and no reply.
            const bool state = msgp_func::ExtractBool(request, "state");
            // state is captured by value, so the task does not depend on request after this call
            // returns.
            return std::make_shared<FakeCommand>(name, [state](auto& data, auto&) { data["state"] = state; });
        }
        if (auto it = commands.find(name); it != commands.end()) return std::make_shared<FakeCommand>(name, it->second);
        return veredodiz::CreateFrontendTask<System>(name, request);
    }
    // Looked up each time a task is created, so entries added after Start still take effect. Start
    // builds a fresh frontend, whose map holds only "fake_echo".
    std::map<std::string, Body> commands;
};

// Both timeouts are cut to 200 ms so that stalled frames and unread sends end the link quickly in
// the link-loss cases. The other limits keep their defaults.
devicehub::TcpIpLimits ShortLimits() {
    devicehub::TcpIpLimits limits;
    limits.frameRestTimeout = 200ms;
    limits.sendTimeout = 200ms;
    return limits;
}

// Encodes the map as a MessagePack frame payload. An empty initializer gives the empty map used by
// the "empty map" case.
std::string Request(MsgPack::object map) { return MsgPack(std::move(map)).dump(); }

// A frontend on a free port, its fake system and hub pass, and one connected client.
class FrontendLink : public ::testing::Test {
protected:
    // Every test starts connected. The link-loss test calls Start again for each case, which
    // replaces the system, frontend, hub and client.
    void SetUp() override { Start(0); }

    // Order matters: the system gets its frontend before the hub is built. The hub is polled once
    // before the client is created. The test then keeps polling until the frontend reports
    // Connected, because the connection is only noticed during a status poll.
    void Start(int receiveBuffer) {
        system = std::make_shared<System>();
        // Port 0 in the settings, and LocalPort reports the port actually bound; this is how the
        // fixture gets a free port.
        frontend = std::make_shared<TestFrontend>(devicehub::TcpIpSettings{"", 0, 2}, "Frontend", ShortLimits());
        system->frontend = frontend;
        frontend->commands["fake_echo"] = [](auto& data, auto&) { data["pong"] = true; };
        hub = std::make_unique<frontend_fakes::FrontendHubPass<System, TestFrontend>>(system, frontend);
        hub->StatusPoll();
        client = std::make_unique<LoopbackClient>(frontend->driver->LocalPort(), receiveBuffer);
        ASSERT_TRUE(PollUntil([&] { hub->StatusPoll(); }, [&] { return frontend->Connected(); }));
    }

    // Passes until one task has been processed (or the link failed).
    std::vector<std::string> PassUntilTask() {
        // Stops on the first pass that processed a task, or as soon as any event was recorded,
        // which is how refused requests end the wait. If PollUntil gives up, done stays empty.
        std::vector<std::string> done;
        PollUntil([&] { done = hub->Pass(); }, [&] { return !done.empty() || !events.Events().empty(); });
        return done;
    }

    // A missing frame becomes the string "no reply", so a comparison fails with a readable value
    // instead of crashing. Parse errors are reported through EXPECT_EQ.
    MsgPack ReadReply() {
        auto payload = client->ReadFrame();
        if (!payload) return MsgPack("no reply");
        std::string err;
        MsgPack reply = MsgPack::parse(*payload, err);
        EXPECT_EQ(err, "");
        return reply;
    }

    // The next frame the client receives is the echo's reply: nothing was sent before it.
    void ExpectNothingSentBefore() {
        // Clearing first means an event left over from an earlier step cannot end PassUntilTask
        // before the echo is processed.
        events.Clear();
        ASSERT_TRUE(client->SendFrame(Request({{"msg", "fake_echo"}})));
        PassUntilTask();
        // A successful reply carries data, msg and an empty result. Any leftover bytes sent
        // earlier would be read here instead, and the comparison would fail.
        EXPECT_EQ(ReadReply(), MsgPack(MsgPack::object{
                                   {"data", MsgPack::object{{"pong", true}}}, {"msg", "fake_echo"}, {"result", ""}}));
    }

    EventRecorder events;
    std::shared_ptr<System> system;
    std::shared_ptr<TestFrontend> frontend;
    std::unique_ptr<frontend_fakes::FrontendHubPass<System, TestFrontend>> hub;
    std::unique_ptr<LoopbackClient> client;
};

TEST_F(FrontendLink, TerminateRepliesWithEmptyDataAndEndsTheService) {
    ASSERT_TRUE(client->SendFrame(Request({{"msg", "terminate"}})));
    EXPECT_EQ(PassUntilTask(), std::vector<std::string>{"Terminate"});
    EXPECT_TRUE(system->GetTerminationRequest());
    // The raw frame is compared rather than the parsed value, so the exact encoding and key order
    // are pinned as well.
    const std::string expected = Bytes({0x83, 0xa4, 'd', 'a', 't', 'a', 0x80, 0xa3, 'm', 's', 'g', 0xa9, 't', 'e', 'r',
                                        'm', 'i', 'n', 'a', 't', 'e', 0xa6, 'r', 'e', 's', 'u', 'l', 't', 0xa0});
    EXPECT_EQ(client->ReadFrame(), expected);
    const auto logged = events.Events();
    // Termination is logged as exactly one Info event, sourced by the task name "Terminate".
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].type, EventMsgType::Info);
    EXPECT_EQ(logged[0].source, "Terminate");
    // Shutdown de-initialises the device; the client sees the link close.
    frontend->DeInit();
    EXPECT_TRUE(client->WaitClosed());
}

struct ImageCase {
    const char* what;
    cv::Mat image;  // sent as is; may be a region of a larger matrix
    // The size of one channel value. It is expected as the last byte of each image record's
    // header.
    std::uint8_t bytesPerValue;
};

// randu fills the matrix with values in [0, 100). That range fits every listed depth, signed 8-bit
// included.
cv::Mat Pattern(int rows, int cols, int type) {
    cv::Mat m(rows, cols, type);
    cv::randu(m, cv::Scalar::all(0), cv::Scalar::all(100));
    return m;
}

TEST_F(FrontendLink, ImageRecordsFollowTheReplyInOrder) {
    // The region at x=2, y=3, sized 4×2, skips part of each 9-column row, so its pixels are not
    // contiguous in memory. The sender must copy it row by row.
    const cv::Mat large = Pattern(8, 9, CV_8UC3);
    const std::vector<ImageCase> cases = {
        {"8-bit three channels", Pattern(2, 3, CV_8UC3), 1},
        {"signed 8-bit", Pattern(2, 2, CV_8SC1), 1},
        {"unsigned 16-bit", Pattern(3, 2, CV_16UC1), 2},
        {"signed 16-bit", Pattern(2, 2, CV_16SC1), 2},
        {"signed 32-bit", Pattern(2, 2, CV_32SC1), 4},
        {"32-bit float", Pattern(2, 4, CV_32FC1), 4},
        {"32-bit float, three channels", Pattern(2, 2, CV_32FC3), 4},
        {"64-bit float", Pattern(2, 2, CV_64FC1), 8},
        {"16-bit float", cv::Mat(2, 2, CV_16FC1, cv::Scalar(1.5)), 2},
        {"region of a larger matrix", large(cv::Rect(2, 3, 4, 2)), 1},
        {"empty matrix", cv::Mat(), 1},
    };
    // cases is captured by reference; the command runs inside the test while the vector is alive.
    // Each ImgModel gets a new Mat header over the same pixels.
    frontend->commands["fake_images"] = [&](auto&, auto& images) {
        for (const auto& c : cases) images.push_back(std::make_shared<devicehub::ImgModel>(
                                        std::make_shared<cv::Mat>(c.image), 0));
    };
    ASSERT_TRUE(client->SendFrame(Request({{"msg", "fake_images"}})));
    PassUntilTask();
    // The reply carries only the image count (11) and empty data; the image records follow it on
    // the stream.
    EXPECT_EQ(ReadReply(), MsgPack(MsgPack::object{{"data", MsgPack::object{}},
                                                   {"img", static_cast<int>(cases.size())},
                                                   {"msg", "fake_images"},
                                                   {"result", ""}}));
    // Each record is a 10-byte header followed by the raw pixels. The header holds cols and rows,
    // each as 4 little-endian bytes, then channels and bytes per value. Only the low two bytes are
    // filled, which is enough below 65536. For example, the 3×2 unsigned 16-bit case expects
    // 2,0,0,0,3,0,0,0,1,2 followed by 12 pixel bytes. The empty matrix expects a header of zeros,
    // then 1,1, and no pixels.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // clone yields a continuous copy. For the region case that is 4×2×3 = 24 bytes, taken from
        // the region only.
        const cv::Mat packed = c.image.clone();  // contiguous: exactly the image's own pixels
        const auto cols = static_cast<std::uint32_t>(c.image.cols);
        const auto rows = static_cast<std::uint32_t>(c.image.rows);
        std::string expected = Bytes({int(cols & 0xFF), int(cols >> 8 & 0xFF), 0, 0, int(rows & 0xFF),
                                      int(rows >> 8 & 0xFF), 0, 0, c.image.channels(), c.bytesPerValue});
        expected.append(reinterpret_cast<const char*>(packed.data), packed.total() * packed.elemSize());
        EXPECT_EQ(client->Read(expected.size()), expected);
    }
    // Proves that no stray bytes follow the last record.
    ExpectNothingSentBefore();
}

// Requests the intake refuses: no task, no reply, one error event.
TEST_F(FrontendLink, RefusedRequestsAreLoggedAndNeverAnswered) {
    struct Case {
        std::string what;
        std::string payload;
        std::string message;  // of the error event with source "Frontend"
        // Whether stderr starts with the MessagePack parser's error prefix.
        bool parseError;
    };
    // The message is "NotRecognizedMsg", two spaces, then the msg string. The name part is empty
    // when msg is missing or not a string. Matching is exact, so "TERMINATE" and "terminate " are
    // refused rather than normalised.
    std::vector<Case> cases = {
        {"array, not a map", MsgPack(MsgPack::array{"terminate"}).dump(), "NotRecognizedMsg  ", false},
        {"unparsable", Bytes({0xc1}), "NotRecognizedMsg  ", true},
        {"empty map", Request({}), "NotRecognizedMsg  ", false},
        {"msg holds a number", Request({{"msg", 8}}), "NotRecognizedMsg  ", false},
        {"capital letters", Request({{"msg", "TERMINATE"}}), "NotRecognizedMsg  TERMINATE", false},
        {"trailing space", Request({{"msg", "terminate "}}), "NotRecognizedMsg  terminate ", false},
        {"missing required key", Request({{"msg", "fake_keyed"}}), "Missing required bool key: state", false},
        {"deep nesting", std::string(40, '\x91') + Bytes({0xc0}), "NotRecognizedMsg  ", true},
        {"huge declared array", Bytes({0xdd, 0xff, 0xff, 0xff, 0xff}), "NotRecognizedMsg  ", true},
        {"huge declared map", Bytes({0xdf, 0xff, 0xff, 0xff, 0xff}), "NotRecognizedMsg  ", true},
        {"huge declared string", Bytes({0x81, 0xa3, 'm', 's', 'g', 0xdb, 0xff, 0xff, 0xff, 0xff}),
         "NotRecognizedMsg  ", true},
        {"truncated map", Request({{"msg", "terminate"}}).substr(0, 8), "NotRecognizedMsg  ", true},
        {"trailing bytes", Request({{"msg", "terminate"}}) + Bytes({0xc0}), "NotRecognizedMsg  ", true},
    };
    // A station command whose request lacks a required key.
    cases.push_back({"get_pin_points without high_contrast", Request({{"msg", veredodiz::GatherPinPointsID}}),
                     "Missing required bool key: high_contrast", false});

    // All cases share one connection, so each refusal must leave the link open for the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        events.Clear();
        testing::internal::CaptureStderr();
        ASSERT_TRUE(client->SendFrame(c.payload));
        // No task runs; PassUntilTask returns because the error event arrived.
        EXPECT_EQ(PassUntilTask(), std::vector<std::string>{});
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.rfind("Error parsing MessagePack data: ", 0) == 0, c.parseError) << err;
        const auto logged = events.Events();
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0].type, EventMsgType::Error);
        EXPECT_EQ(logged[0].source, "Frontend");
        EXPECT_EQ(logged[0].message, c.message);
        EXPECT_EQ(logged[0].details, "");
        EXPECT_TRUE(frontend->tasks.empty());
    }
    // Neither near-miss spelling of terminate reached the terminate command.
    EXPECT_FALSE(system->GetTerminationRequest());
    ExpectNothingSentBefore();
}

TEST_F(FrontendLink, ModuleErrorsAreLoggedTwiceWithTheCommandPrefix) {
    frontend->commands["fake_cam"] = [](auto&, auto&) {
        throw modcontrol::ModuleException(modcontrol::ModuleExceptionType::DeviceFailure, "PhotoCam",
                                          "camera\tgone", "details");
    };
    ASSERT_TRUE(client->SendFrame(Request({{"msg", "fake_cam"}})));
    PassUntilTask();
    // The tab is gone from the result, and the error reply has no "data" key.
    EXPECT_EQ(ReadReply(), MsgPack(MsgPack::object{{"msg", "fake_cam"}, {"result", "cameragone"}}));
    const auto logged = events.Events();
    // The same module error is logged twice. Its source combines the command name and the module
    // name.
    ASSERT_EQ(logged.size(), 2u);
    for (const auto& e : logged) {
        EXPECT_EQ(e.type, EventMsgType::DeviceFailure);
        EXPECT_EQ(e.source, "fake_cam PhotoCam");
        EXPECT_EQ(e.message, "cameragone");
        EXPECT_EQ(e.details, "details");
    }
}

TEST_F(FrontendLink, StandardErrorsAreAnsweredAndLoggedUnderTheTaskName) {
    frontend->commands["fake_fail"] = [](auto& data, auto&) {
        data["partial"] = 1;
        throw std::out_of_range("index out of range");
    };
    ASSERT_TRUE(client->SendFrame(Request({{"msg", "fake_fail"}})));
    PassUntilTask();
    // The partial data written before the throw is dropped from the reply.
    EXPECT_EQ(ReadReply(), MsgPack(MsgPack::object{{"msg", "fake_fail"}, {"result", "index out of range"}}));
    const auto logged = events.Events();
    ASSERT_EQ(logged.size(), 1u);
    // A standard exception is logged once, under the task name rather than the command id.
    EXPECT_EQ(logged[0].source, "FakeCommand");
    EXPECT_EQ(logged[0].message, "index out of range");
}

TEST_F(FrontendLink, NoErrorReplyWhileTheLastStatusPollFoundNoClient) {
    // A fresh frontend whose client connected after the last status poll.
    auto quiet = std::make_shared<TestFrontend>(devicehub::TcpIpSettings{"", 0, 2}, "Frontend", ShortLimits());
    // Points the system at the new frontend so the hub and tasks use it. The fixture's frontend
    // stays connected but is no longer used.
    system->frontend = quiet;
    frontend_fakes::FrontendHubPass<System, TestFrontend> quietHub(system, quiet);
    // Polled before the client connects, so this frontend does not yet know of a client.
    quietHub.StatusPoll();
    LoopbackClient early(quiet->driver->LocalPort());
    // AddTask queues the task directly, without passing through request intake.
    quiet->AddTask(std::make_shared<FakeCommand>("fake_fail", [](auto&, auto&) { throw std::runtime_error("boom"); }));
    // The failure is still processed and logged, but no reply is written, since no client was
    // known at the last poll.
    EXPECT_EQ(quietHub.Pass(), std::vector<std::string>{"FakeCommand"});
    ASSERT_EQ(events.Events().size(), 1u);
    EXPECT_EQ(events.Events()[0].message, "boom");
    // Once polled, the next frame the client gets is the terminate reply, not the error.
    ASSERT_TRUE(PollUntil([&] { quietHub.StatusPoll(); }, [&] { return quiet->Connected(); }));
    ASSERT_TRUE(early.SendFrame(Request({{"msg", "terminate"}})));
    PollUntil([&] { quietHub.Pass(); }, [&] { return system->GetTerminationRequest(); });
    std::string err;
    // value_or turns a missing frame into an empty payload, which fails to parse and fails the
    // check.
    EXPECT_EQ(MsgPack::parse(early.ReadFrame().value_or(""), err).object_items().at("msg"), MsgPack("terminate"));
}

// Link losses end the service: exactly one terminate task, whose reply goes nowhere.
TEST_F(FrontendLink, LinkLossQueuesOneTerminate) {
    struct Case {
        const char* what;
        // Bytes that leave the stream mid-frame, an invalid length, or nothing.
        std::string lastBytes;  // sent before the client vanishes
        int receiveBuffer;      // small: the client never reads its image
        const char* request;
        const char* event;      // the first error event of the loss
        const char* source;
        bool clientCloses;      // otherwise the service must drop the link itself
    };
    // Clean closes and invalid lengths log an error first. A stall or a close mid-frame ends the
    // link without any error event. In the last case, a 4096×4096×4 image (64 MiB) cannot drain
    // into a 4096-byte receive buffer. The send then times out and is logged under the task name.
    const Case cases[] = {
        {"close between frames", "", 0, nullptr, "End of file", "Frontend", true},
        {"close mid-frame", Frame("abcdef").substr(0, 6), 0, nullptr, nullptr, nullptr, true},
        {"length above 16 MiB", Bytes({0x01, 0x00, 0x00, 0x01}), 0, nullptr,
         "Message of 16777217 bytes exceeds the limit of 16777216 bytes", "Frontend", false},
        {"stall after the first byte", Bytes({0x07}), 0, nullptr, nullptr, nullptr, false},
        {"client that never reads", "", 4096, "fake_big_image", "Connection timed out", "FakeCommand", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Registered after Start because Start replaces the frontend and its commands map.
        Start(c.receiveBuffer);
        frontend->commands["fake_big_image"] = [](auto&, auto& images) {
            images.push_back(std::make_shared<devicehub::ImgModel>(
                std::make_shared<cv::Mat>(4096, 4096, CV_8UC4, cv::Scalar::all(7)), 0));
        };
        events.Clear();
        if (c.request) {
            ASSERT_TRUE(client->SendFrame(Request({{"msg", c.request}})));
        }
        if (!c.lastBytes.empty()) {
            ASSERT_TRUE(client->Send(c.lastBytes));
        }
        if (c.clientCloses) client->Close();

        std::vector<std::string> processed;
        // Each pass polls status before running tasks, because link loss is detected in either
        // step. Every processed name is collected.
        auto pass = [&] {
            hub->StatusPoll();
            for (const auto& name : hub->Pass()) processed.push_back(name);
        };
        ASSERT_TRUE(PollUntil(pass, [&] { return system->GetTerminationRequest(); }));
        // Three extra passes give a second Terminate the chance to appear if a later poll queued
        // one.
        for (int i = 0; i < 3; ++i) pass();  // no second terminate follows
        const int terminates = static_cast<int>(std::count(processed.begin(), processed.end(), "Terminate"));
        EXPECT_EQ(terminates, 1);
        // In these cases the client stays open, so the service must close the socket itself.
        if (!c.clientCloses) {
            EXPECT_TRUE(client->WaitClosed());
        }

        std::vector<testsupport::EventFields> errors;
        // Only Error events count. Other events, such as the Info logged by Terminate, are
        // ignored.
        for (const auto& e : events.Events())
            if (e.type == EventMsgType::Error) errors.push_back(e);
        if (c.event) {
            ASSERT_FALSE(errors.empty());
            EXPECT_EQ(errors[0].message, c.event);
            EXPECT_EQ(errors[0].source, c.source);
        } else {
            EXPECT_TRUE(errors.empty());
        }
    }
}

}  // namespace
