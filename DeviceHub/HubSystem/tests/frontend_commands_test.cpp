// The station's commands on the fake station: keys read, device calls in order, replies, images and errors.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "frontend_fakes/command_rig.h"
#include "testsupport/event_recorder.h"
#include "testsupport/fake_camera_host.h"
#include "testsupport/synthetic_photo.h"

namespace testsupport {
// Events print as text in failure messages.
void PrintTo(const EventFields& e, std::ostream* os) { *os << ToString(e); }
}  // namespace testsupport

namespace {

using frontend_fakes::CommandRig;
using frontend_fakes::FailOnCall;
using frontend_fakes::FrontendFakeSystem;
using modcontrol::EventMsgType;
using msgpack11::MsgPack;
using testsupport::EventFields;
using Calls = std::vector<std::string>;
using Images = std::vector<cv::Mat>;

// Non-finite inputs for the cases that must fail: NaN and positive infinity, negated where a case
// needs minus infinity.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// One request on a fresh fake station and what must come of it.
struct Case {
    // Label shown by SCOPED_TRACE, so a failure names its case.
    std::string what{};
    // Request keys without "msg". RunTable sets "msg" to the command id and overwrites any value
    // given here.
    MsgPack::object request{};
    // Prepares the fresh fake station before the request is sent, for example by disconnecting the
    // controller or scripting a failure.
    std::function<void(FrontendFakeSystem&)> setup{};
    Calls calls{};              // device calls ("system." facade calls left out), in order
    std::string error{};        // empty: success; else the error reply's text, or the refusal's
    bool refused = false;       // failed while the task was built: no task, no reply
    std::string report{};       // the info event's message on success
    // Extra checks, run only on a successful reply. They get the reply's data map, the images
    // taken from the sent models, and the fake station for its state after the command.
    std::function<void(const MsgPack& data, const Images& images, FrontendFakeSystem& station)> check{};
    std::optional<std::vector<EventFields>> events{};  // when not the usual ones
    bool errorIsPrefix = false;  // the error text only begins with `error`
};

// Keeps the log's order and drops entries that start with "system." (rfind at position 0 is a
// starts-with test), so the tables list only what reached the devices.
Calls DeviceCalls(const testsupport::CallLog& log) {
    Calls out;
    for (const auto& c : log.calls)
        if (c.rfind("system.", 0) != 0) out.push_back(c);
    return out;
}

// Returns a static "<missing>" string for an absent key, so a missing key makes a comparison fail
// instead of reaching end(). The returned reference stays valid after the call.
const MsgPack& At(const MsgPack& map, const char* key) {
    static const MsgPack missing("<missing>");
    const auto& items = map.object_items();
    auto it = items.find(MsgPack(key));
    return it == items.end() ? missing : it->second;
}

// Keys come out in the map's own iteration order; the expected lists in this file give them
// alphabetically, for example data, msg, result.
std::vector<std::string> Keys(const MsgPack& map) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : map.object_items()) keys.push_back(k.string_value());
    return keys;
}

// Runs every case of one command's table.
void RunTable(const std::string& id, const std::string& taskName, const std::vector<Case>& cases) {
    // Each case gets its own event recorder and rig, so no call log, reply, script or event
    // carries over from one case to the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(id + ": " + c.what);
        testsupport::EventRecorder events;
        CommandRig rig;
        // setup runs before Send, so scripted failures and device state are in place when the
        // command executes.
        if (c.setup) c.setup(*rig.system);
        MsgPack::object request = c.request;
        // "msg" always carries the table's id, whatever the case's request holds.
        request["msg"] = id;
        const auto processed = rig.Send(request);
        // The device-call order is checked for every case, including refused ones, whose expected
        // list is empty.
        EXPECT_EQ(DeviceCalls(*rig.system->log), c.calls);

        std::vector<EventFields> expectedEvents;
        // A refusal happens while the task is built. No task is processed and nothing is replied;
        // the only event is an Error from "Frontend" carrying the refusal text.
        if (c.refused) {
            EXPECT_TRUE(processed.empty());
            EXPECT_TRUE(rig.replies->replies.empty());
            expectedEvents = {{EventMsgType::Error, "Frontend", c.error, ""}};
        } else {
            // Otherwise exactly one task, named taskName, is processed and exactly one reply is
            // sent, whether it succeeds or fails.
            EXPECT_EQ(processed, std::vector<std::string>{taskName});
            EXPECT_EQ(rig.replies->replies.size(), 1u);
        }
        // Also guarded on the reply list, so a failed size check above cannot lead to indexing an
        // empty vector.
        if (!c.refused && !rig.replies->replies.empty()) {
            const MsgPack& reply = rig.replies->replies[0];
            // An error reply has only msg and result, the result holding the error text, and sends
            // no images. The Error event carries the same text, which is why a prefix-only error
            // still gets an exact event check.
            if (!c.error.empty()) {
                EXPECT_EQ(Keys(reply), (std::vector<std::string>{"msg", "result"}));
                EXPECT_EQ(At(reply, "msg"), MsgPack(id));
                const std::string text = At(reply, "result").string_value();
                // errorIsPrefix covers messages whose tail is not fixed, such as OpenCV's.
                // Streaming the text shows the whole message when the check fails.
                if (c.errorIsPrefix)
                    EXPECT_EQ(text.rfind(c.error, 0), 0u) << text;
                else
                    EXPECT_EQ(text, c.error);
                EXPECT_TRUE(rig.replies->images.empty());
                expectedEvents = {{EventMsgType::Error, taskName, text, ""}};
            } else {
                // A success reply has an empty result and a data map. Its "img" key carries the
                // image count; with no images the reply has exactly data, msg and result.
                EXPECT_EQ(At(reply, "msg"), MsgPack(id));
                EXPECT_EQ(At(reply, "result"), MsgPack(""));
                EXPECT_TRUE(At(reply, "data").is_object());
                const auto count = rig.replies->images.size();
                if (count == 0)
                    EXPECT_EQ(Keys(reply), (std::vector<std::string>{"data", "msg", "result"}));
                else
                    EXPECT_EQ(At(reply, "img"), MsgPack(static_cast<int>(count)));
                Images images;
                // Images are copied out of the sent models' output mats, in sending order, for the
                // case's check.
                for (const auto& model : rig.replies->images) images.push_back(*model->GetOutputMat());
                if (c.check) c.check(At(reply, "data"), images, *rig.system);
                // The Info event's message is the case's report, empty unless the table gives one.
                expectedEvents = {{EventMsgType::Info, taskName, c.report, ""}};
            }
        }
        // A case's events replace the derived list completely, so a case that adds a warning must
        // also list its final error.
        EXPECT_EQ(events.Events(), c.events.value_or(expectedEvents));
    }
}

// A case's data must equal `expected` exactly, types included.
auto DataIs(MsgPack::object expected) {
    return [expected](const MsgPack& data, const Images&, FrontendFakeSystem&) {
        EXPECT_EQ(data, MsgPack(expected));
    };
}

// Stored in the fake's failure script under a call's logged text, it makes that call throw `text`.
// The tables still list the failing call, so it is logged before it throws. Keys appear both with
// arguments ("profile.SetExpGain 1 0.2") and without them ("photo.SnapPhotoModel").
auto Throws(const std::string& text) {
    return [text] { throw std::runtime_error(text); };
}

// The state is read as a bool. A missing key refuses the task, while a value of another type, such
// as the number 1, reads false and switches the light off. With the controller disconnected,
// SetPhotoLight is still called and logged, and its error becomes the reply.
TEST(SetLampCommand, SwitchesThePhotoLight) {
    RunTable("set_lamp", "SetLamp",
             {
                 {.what = "on", .request = {{"state", true}}, .calls = {"controller.SetPhotoLight true"},
                  .report = "State : ON", .check = DataIs({})},
                 {.what = "off", .request = {{"state", false}}, .calls = {"controller.SetPhotoLight false"},
                  .report = "State : OFF"},
                 {.what = "a number is no boolean", .request = {{"state", 1}},
                  .calls = {"controller.SetPhotoLight false"}, .report = "State : OFF"},
                 {.what = "missing state", .request = {}, .error = "Missing required bool key: state",
                  .refused = true},
                 {.what = "no controller", .request = {{"state", true}},
                  .setup = [](auto& s) { s.controller->connected = false; },
                  .calls = {"controller.SetPhotoLight true"}, .error = "Serial Device not Connecte"},
             });
}

// Whatever order the request gives, the sliders are applied in a fixed order: TopExp to profile
// camera 0, BotExp to camera 1, PhotoExp to the photo camera, then GammaCorrection. Numbers of any
// width are accepted and a non-number reads 0. Every present value is checked for finiteness
// first, so one NaN or infinity gives an error reply before any device call. A thrown error stops
// the sequence: in the last case PhotoExp is never applied.
TEST(SetExpGainCommand, AppliesThePresentSlidersInOrder) {
    RunTable(
        "set_exp_gain", "SetExpGain",
        {
            {.what = "all four, numbers of any type",
             .request = {{"GammaCorrection", 0.25}, {"PhotoExp", 1}, {"BotExp", 0.5f}, {"TopExp", -2}},
             .calls = {"profile.SetExpGain 0 -2", "profile.SetExpGain 1 0.5", "photo.SetExpGain 1",
                       "photo.SetGammaCorrection 0.25"},
             .check = DataIs({})},
            {.what = "only the photo camera", .request = {{"PhotoExp", 0.75}}, .calls = {"photo.SetExpGain 0.75"}},
            {.what = "nothing to apply", .request = {}, .calls = {}},
            {.what = "a value that is no number reads 0", .request = {{"TopExp", "high"}},
             .calls = {"profile.SetExpGain 0 0"}},
            {.what = "NaN refused before anything is applied", .request = {{"TopExp", 0.5}, {"PhotoExp", kNaN}},
             .calls = {}, .error = "PhotoExp is not a finite number."},
            {.what = "infinite gamma refused", .request = {{"GammaCorrection", -kInf}}, .calls = {},
             .error = "GammaCorrection is not a finite number."},
            {.what = "infinite top exposure refused", .request = {{"TopExp", kInf}, {"BotExp", 0.5}}, .calls = {},
             .error = "TopExp is not a finite number."},
            {.what = "a failure stops the sequence",
             .request = {{"TopExp", 0.1}, {"BotExp", 0.2}, {"PhotoExp", 0.3}},
             .setup = [](auto& s) { s.script->failures["profile.SetExpGain 1 0.2"] = Throws("camera 1 gone"); },
             .calls = {"profile.SetExpGain 0 0.1", "profile.SetExpGain 1 0.2"}, .error = "camera 1 gone"},
        });
}

// Extra keys are ignored. AutoWB is called once, and its exception text becomes the error reply.
TEST(SetWBCommand, RunsTheWhiteBalanceOnce) {
    RunTable("set_wb", "SetWB",
             {
                 {.what = "works", .request = {{"ignored", 1}}, .calls = {"photo.AutoWB"}, .check = DataIs({})},
                 {.what = "camera error",
                  .setup = [](auto& s) { s.script->failures["photo.AutoWB"] = Throws("no camera"); },
                  .calls = {"photo.AutoWB"}, .error = "no camera"},
             });
    // The whole reply, byte for byte: three keys in order, no "img".
    CommandRig rig;
    // A request with no key besides msg, on a fresh rig, so the bytes below are the whole success
    // reply.
    rig.Send({{"msg", "set_wb"}});
    ASSERT_EQ(rig.replies->bytes.size(), 1u);
    // The literal is split after the first escape because that hex escape would otherwise also
    // consume "da", the hex digits that begin "data".
    const std::string expected = "\x83\xa4" "data\x80\xa3msg\xa6set_wb\xa6result\xa0";
    // Comparing raw bytes pins the key order and each value's encoding, not just the decoded
    // content.
    EXPECT_EQ(rig.replies->bytes[0], expected);
}

// The segment is read as an int: a missing key means 0 (off), a float truncates (2.9 gives 2) and
// a string reads 0. The range 0 to 6 is checked before any call, so 7 and -1 fail with no device
// call. 1e12 becomes 2147483647, the largest int, before the check, as the error text shows. A
// disconnected controller still gets the call.
TEST(SetRingLightCommand, LightsOneSegmentWithinRange) {
    RunTable("set_ringlight", "SetRingLight",
             {
                 {.what = "absent is off", .request = {}, .calls = {"controller.SetRingLight 0"},
                  .check = DataIs({})},
                 {.what = "segment 1", .request = {{"ring_light", 1}}, .calls = {"controller.SetRingLight 1"}},
                 {.what = "segment 6", .request = {{"ring_light", 6}}, .calls = {"controller.SetRingLight 6"}},
                 {.what = "a float truncates", .request = {{"ring_light", 2.9}},
                  .calls = {"controller.SetRingLight 2"}},
                 {.what = "a string reads 0", .request = {{"ring_light", "3"}},
                  .calls = {"controller.SetRingLight 0"}},
                 {.what = "above 6", .request = {{"ring_light", 7}}, .calls = {},
                  .error = "Ring light segment 7 is outside 0 to 6."},
                 {.what = "negative", .request = {{"ring_light", -1}}, .calls = {},
                  .error = "Ring light segment -1 is outside 0 to 6."},
                 {.what = "far beyond an int", .request = {{"ring_light", 1e12}}, .calls = {},
                  .error = "Ring light segment 2147483647 is outside 0 to 6."},
                 {.what = "no controller", .request = {{"ring_light", 2}},
                  .setup = [](auto& s) { s.controller->connected = false; },
                  .calls = {"controller.SetRingLight 2"}, .error = "Serial Device not Connecte"},
             });
}

// ---- get_photo_data ----

// A white 80 x 60 block with a 40 x 30 hole on black, edges on multiples of 10: outer contour from (40, 30).
cv::Mat BlockWithHole(cv::Vec3b colour = {255, 255, 255}) {
    // On a 200 x 150 black image the block covers x 40 to 119 and y 30 to 89, and the hole x 60 to
    // 99 and y 40 to 69; cv::Rect takes x, y, width, height.
    cv::Mat image(150, 200, CV_8UC3, cv::Scalar::all(0));
    image(cv::Rect(40, 30, 80, 60)).setTo(cv::Scalar(colour[0], colour[1], colour[2]));
    image(cv::Rect(60, 40, 40, 30)).setTo(cv::Scalar::all(0));
    return image;
}

// Each point must be a map of exactly x and y, both float32 and whole numbers, before it becomes
// an integer cv::Point. A point of any other shape fails the test but still yields a point.
std::vector<cv::Point> PointsOf(const MsgPack& array) {
    std::vector<cv::Point> points;
    for (const auto& p : array.array_items()) {
        EXPECT_EQ(Keys(p), (std::vector<std::string>{"x", "y"}));
        EXPECT_EQ(At(p, "x").type(), MsgPack::FLOAT32);
        EXPECT_EQ(At(p, "y").type(), MsgPack::FLOAT32);
        const float x = At(p, "x").float32_value(), y = At(p, "y").float32_value();
        EXPECT_EQ(x, std::trunc(x));
        EXPECT_EQ(y, std::trunc(y));
        points.emplace_back(static_cast<int>(x), static_cast<int>(y));
    }
    return points;
}

// Starts from the three keys the command requires: factor 1, threshold 0.5, nested contour on.
// Entries in `extra` add keys or replace these.
MsgPack::object PhotoRequest(MsgPack::object extra = {}) {
    MsgPack::object request{{"decimateFactor", 1}, {"threshold", 0.5}, {"reqNestedContour", true}};
    for (auto& [k, v] : extra) request[k] = v;
    return request;
}

// Setup that makes the fake photo camera return the white block.
void WithBlock(FrontendFakeSystem& s) { s.photo->image = BlockWithHole(); }

// The outline and the hole of the block at decimation factor `f`.
auto BlockContours(int f, bool nested = true) {
    // At factor f the outline starts at (40 / f, 30 / f) and its bounding box is the block's
    // divided by f. The hole is traced on the white pixels around it, so its box is one pixel
    // larger on every side: at f = 2 it is Rect(29, 19, 22, 17). The image sent is the decimated
    // one, 200 / f by 150 / f, still three-channel.
    return [f, nested](const MsgPack& data, const Images& images, FrontendFakeSystem&) {
        // Keys come alphabetically; a default setup leaves the pedal unpressed.
        EXPECT_EQ(Keys(data), (std::vector<std::string>{"contour", "nestedContour", "pedal"}));
        EXPECT_EQ(At(data, "pedal"), MsgPack(false));
        const auto outer = PointsOf(At(data, "contour"));
        ASSERT_FALSE(outer.empty());
        EXPECT_EQ(outer.front(), cv::Point(40 / f, 30 / f));
        EXPECT_EQ(cv::boundingRect(outer), cv::Rect(40 / f, 30 / f, 80 / f, 60 / f));
        const auto inner = PointsOf(At(data, "nestedContour"));
        if (nested) {
            EXPECT_EQ(cv::boundingRect(inner), cv::Rect(60 / f - 1, 40 / f - 1, 40 / f + 2, 30 / f + 2));
        } else {
            EXPECT_TRUE(inner.empty());
        }
        ASSERT_EQ(images.size(), 1u);
        EXPECT_EQ(images[0].size(), cv::Size(200 / f, 150 / f));
        EXPECT_EQ(images[0].type(), CV_8UC3);
    };
}

// The snap comes first and the pedal is read after the image work, as the no-controller case in
// the next test shows.
const Calls kPhotoCalls = {"photo.SnapPhotoModel false", "controller.GetPedalPushed"};

// decimateFactor is clamped to 1 to 5: 7 gives 5, while 0 and -3 give 1, as BlockContours at the
// clamped factor shows. reqItemContour is required only when reqNestedContour is false, and
// oneShot is passed on to the snap. With ContourColorExtraction, a green block on black at
// threshold 0.1 yields the same contours.
TEST(GetPhotoDataCommand, KeysDefaultsAndClamps) {
    RunTable(
        "get_photo_data", "GetPhotoData",
        {
            {.what = "nested without reqItemContour", .request = PhotoRequest(), .setup = WithBlock,
             .calls = kPhotoCalls, .check = BlockContours(1)},
            {.what = "factor 2", .request = PhotoRequest({{"decimateFactor", 2}}), .setup = WithBlock,
             .calls = kPhotoCalls, .check = BlockContours(2)},
            {.what = "factor 7 is 5", .request = PhotoRequest({{"decimateFactor", 7}}), .setup = WithBlock,
             .calls = kPhotoCalls, .check = BlockContours(5)},
            {.what = "factor 0 is 1", .request = PhotoRequest({{"decimateFactor", 0}}), .setup = WithBlock,
             .calls = kPhotoCalls, .check = BlockContours(1)},
            {.what = "factor -3 is 1", .request = PhotoRequest({{"decimateFactor", -3}}), .setup = WithBlock,
             .calls = kPhotoCalls, .check = BlockContours(1)},
            {.what = "outer only: the hole is an empty array",
             .request = PhotoRequest({{"reqNestedContour", false}, {"reqItemContour", true}}), .setup = WithBlock,
             .calls = kPhotoCalls, .check = BlockContours(1, false)},
            {.what = "no contour: only the pedal, the image still sent",
             .request = PhotoRequest({{"reqNestedContour", false}, {"reqItemContour", false}}),
             .setup =
                 [](auto& s) {
                     WithBlock(s);
                     s.controller->pedal = true;
                 },
             .calls = kPhotoCalls,
             .check =
                 [](const MsgPack& data, const Images& images, auto&) {
                     // With neither contour requested only the pedal stays in data, and the image
                     // is still sent.
                     EXPECT_EQ(data, MsgPack(MsgPack::object{{"pedal", true}}));
                     ASSERT_EQ(images.size(), 1u);
                     // An infinity norm of 0 means the sent image equals the captured block pixel
                     // for pixel.
                     EXPECT_EQ(cv::norm(images[0], BlockWithHole(), cv::NORM_INF), 0.0);
                 }},
            {.what = "one shot", .request = PhotoRequest({{"oneShot", true}}), .setup = WithBlock,
             .calls = {"photo.SnapPhotoModel true", "controller.GetPedalPushed"}, .check = BlockContours(1)},
            {.what = "a cut-out around the hole's right half",
             .request = PhotoRequest({{"reqNestedContour", false},
                                      {"reqItemContour", true},
                                      {"cutOutRect", MsgPack::object{{"x", 100}, {"y", 0}, {"width", 100},
                                                                     {"height", 150}}}}),
             .setup = WithBlock, .calls = kPhotoCalls,
             .check =
                 [](const MsgPack& data, const Images&, auto&) {
                     // The cut-out keeps x 100 to 199 at full height, so only the block's right
                     // strip from x 100 to 119 remains. Its points come back in full-image
                     // coordinates: box (100, 30, 20, 60).
                     EXPECT_EQ(cv::boundingRect(PointsOf(At(data, "contour"))), cv::Rect(100, 30, 20, 60));
                 }},
            {.what = "a cut-out of zero width is none",
             .request = PhotoRequest({{"cutOutRect", MsgPack::object{{"x", 100}, {"width", 0}, {"height", 9}}}}),
             .setup = WithBlock, .calls = kPhotoCalls, .check = BlockContours(1)},
            {.what = "by hue: a green block on black",
             .request = PhotoRequest({{"ContourColorExtraction", true}, {"threshold", 0.1}}),
             .setup = [](auto& s) { s.photo->image = BlockWithHole({0, 255, 0}); }, .calls = kPhotoCalls,
             .check = BlockContours(1)},
            {.what = "the pedal is read and cleared", .request = PhotoRequest(),
             .setup =
                 [](auto& s) {
                     WithBlock(s);
                     s.controller->pedal = true;
                 },
             .calls = kPhotoCalls,
             .check =
                 [](const MsgPack& data, const Images&, FrontendFakeSystem& s) {
                     // The pedal reads true, and GetPedalPushed clears the fake's flag.
                     EXPECT_EQ(At(data, "pedal"), MsgPack(true));
                     EXPECT_FALSE(s.controller->pedal);
                 }},
        });
}

// Missing or ill-typed keys are refused before any call, each with a message naming the key and
// its type. The other failures come after the snap and become error replies. Colour correction
// calls GetColorCalibration first, while a sigma outside (0, 45] (NaN included) and a decimation
// that leaves no pixel stop before the pedal read. For example, a 4 x 3 image divided by 5 leaves
// 0 x 0. A disconnected controller fails only at the pedal read.
TEST(GetPhotoDataCommand, RefusalsAndFailures) {
    // The reply text when colour correction is requested and no calibration is stored.
    const std::string notCalibrated = "PhotoCam is not calibrated";
    RunTable(
        "get_photo_data", "GetPhotoData",
        {
            {.what = "no decimateFactor", .request = {{"threshold", 0.5}, {"reqNestedContour", true}},
             .error = "Missing required int32 key: decimateFactor", .refused = true},
            {.what = "no threshold", .request = {{"decimateFactor", 1}, {"reqNestedContour", true}},
             .error = "Missing required float32 key: threshold", .refused = true},
            {.what = "no reqNestedContour", .request = {{"decimateFactor", 1}, {"threshold", 0.5}},
             .error = "Missing required bool key: reqNestedContour", .refused = true},
            {.what = "not nested and no reqItemContour", .request = PhotoRequest({{"reqNestedContour", false}}),
             .error = "Missing required bool key: reqItemContour", .refused = true},
            {.what = "a cut-out that is no map", .request = PhotoRequest({{"cutOutRect", MsgPack::array{1, 2, 3, 4}}}),
             .error = "Key 'cutOutRect' is not an object.", .refused = true},
            {.what = "colour correction before any calibration", .request = PhotoRequest({{"colorCorrection", true}}),
             .setup = WithBlock, .calls = {"photo.SnapPhotoModel false", "photo.GetColorCalibration"},
             .error = notCalibrated},
            {.what = "smooth 1.5", .request = PhotoRequest({{"smooth", 1.5}}), .setup = WithBlock,
             .calls = {"photo.SnapPhotoModel false"}, .error = "Sigma must be in range (0.0, 45.0]"},
            {.what = "smooth NaN", .request = PhotoRequest({{"smooth", kNaN}}), .setup = WithBlock,
             .calls = {"photo.SnapPhotoModel false"}, .error = "Sigma must be in range (0.0, 45.0]"},
            {.what = "sigma is the setting times smooth", .request = PhotoRequest({{"smooth", 0.5}}),
             .setup =
                 [](auto& s) {
                     WithBlock(s);
                     s.photoSmooth = {100.0f, 5.0f};  // 50: beyond the filter's range
                 },
             .calls = {"photo.SnapPhotoModel false"}, .error = "Sigma must be in range (0.0, 45.0]"},
            {.what = "an image smaller than the factor", .request = PhotoRequest({{"decimateFactor", 5}}),
             .setup = [](auto& s) { s.photo->image = cv::Mat(3, 4, CV_8UC3, cv::Scalar::all(9)); },
             .calls = {"photo.SnapPhotoModel false"},
             .error = "Decimation by 5 leaves no pixel of a 4 x 3 image."},
            {.what = "snap failure", .request = PhotoRequest(),
             .setup = [](auto& s) { s.script->failures["photo.SnapPhotoModel"] = Throws("Fake Error"); },
             .calls = {"photo.SnapPhotoModel false"}, .error = "Fake Error"},
            {.what = "no controller: fails after the image work", .request = PhotoRequest(),
             .setup =
                 [](auto& s) {
                     // Only the controller is missing, so the snap and image work succeed, the
                     // pedal read is logged and its error becomes the reply.
                     WithBlock(s);
                     s.controller->connected = false;
                 },
             .calls = kPhotoCalls, .error = "Serial Device not Connected"},
        });
}

TEST(GetPhotoDataCommand, ColourCorrectionAndSmoothing) {
    visionmath::ColorCalibration calibration;
    // Per channel, corrected = value × gain + offset: the grey 100 block gives 200, 110 and 50,
    // and black gives the offset alone, (0, 10, 0).
    calibration.gain = {2.0, 1.0, 0.5};
    calibration.offset = {0.0, 10.0, 0.0};
    RunTable(
        "get_photo_data", "GetPhotoData",
        {
            {.what = "corrected before decimation",
             .request = PhotoRequest({{"colorCorrection", true}, {"decimateFactor", 2}}),
             .setup =
                 [&](auto& s) {
                     // With grey 100 the doubled channel, 200, stays within 8 bits.
                     s.photo->image = BlockWithHole({100, 100, 100});
                     s.photo->calibration = calibration;
                 },
             .calls = {"photo.SnapPhotoModel false", "photo.GetColorCalibration", "controller.GetPedalPushed"},
             .check =
                 [](const MsgPack&, const Images& images, auto&) {
                     ASSERT_EQ(images.size(), 1u);
                     // Factor 2 halves 200 x 150 to 100 x 75. Row 20, column 25 is full-size (50,
                     // 40), inside the block to the left of the hole, so it shows the corrected
                     // block colour.
                     EXPECT_EQ(images[0].size(), cv::Size(100, 75));
                     EXPECT_EQ(images[0].at<cv::Vec3b>(20, 25), cv::Vec3b(200, 110, 50));
                     EXPECT_EQ(images[0].at<cv::Vec3b>(0, 0), cv::Vec3b(0, 10, 0));
                 }},
            {.what = "smoothed contours keep their length and lose their corners",
             .request = PhotoRequest({{"smooth", 1}}), .setup = WithBlock, .calls = kPhotoCalls,
             .check =
                 [](const MsgPack& data, const Images&, auto&) {
                     // Smoothing moves points but keeps their count. The traced outline of an 80 x
                     // 60 block has 2 × (79 + 59) = 276 points.
                     const auto outer = PointsOf(At(data, "contour"));
                     EXPECT_EQ(outer.size(), 276u);  // the block's 80 x 60 outline
                     const cv::Rect box = cv::boundingRect(outer);
                     EXPECT_GT(box.x, 40);  // the corners are pulled inwards
                     EXPECT_LT(box.br().x, 120);
                 }},
            {.what = "smooth 0 leaves the contours as extracted", .request = PhotoRequest({{"smooth", 0}}),
             .setup = WithBlock, .calls = kPhotoCalls, .check = BlockContours(1)},
        });
}

// ---- get_photometric_data ----

// Six equal grey frames, each marked at (0, 0) with its segment number times 10, so their order shows.
void SixFrames(FrontendFakeSystem& s) {
    // Frames are 16 x 12 grey 100 with pixel (0, 0) set to 10, 20 … 60. The checks below expect
    // them back in this order, so the marker tells which segment an image came from.
    for (int i = 1; i <= 6; ++i) {
        cv::Mat frame(12, 16, CV_8UC3, cv::Scalar::all(100));
        frame.at<cv::Vec3b>(0, 0) = cv::Vec3b::all(static_cast<uchar>(10 * i));
        s.photo->frames.push_back(frame);
    }
}

// For each segment from 1 to lastSegment, the ring is switched to it and a one-shot snap follows;
// `off` appends the switch back to 0. RingAndSnaps(2) is SetRingLight 1, snap, SetRingLight 2,
// snap, SetRingLight 0.
Calls RingAndSnaps(int lastSegment, bool off = true) {
    Calls calls;
    for (int i = 1; i <= lastSegment; ++i) {
        calls.push_back("controller.SetRingLight " + std::to_string(i));
        calls.push_back("photo.SnapPhotoModel true");
    }
    if (off) calls.push_back("controller.SetRingLight 0");
    return calls;
}

auto PhotometricImages(bool base) {
    // Data is an empty map. With base images the six frames come first, untouched and in segment
    // order. Three computed images follow: 8-bit colour, 3-channel float and 1-channel float, all
    // at the frames' 16 x 12 size.
    return [base](const MsgPack& data, const Images& images, auto&) {
        EXPECT_EQ(data, MsgPack(MsgPack::object{}));
        ASSERT_EQ(images.size(), base ? 9u : 3u);
        const size_t first = base ? 6 : 0;
        for (size_t i = 0; i < first; ++i) {  // as taken, in segment order, not clipped
            EXPECT_EQ(images[i].type(), CV_8UC3);
            EXPECT_EQ(images[i].at<cv::Vec3b>(0, 0), cv::Vec3b::all(static_cast<uchar>(10 * (i + 1))));
        }
        EXPECT_EQ(images[first].type(), CV_8UC3);
        EXPECT_EQ(images[first + 1].type(), CV_32FC3);
        EXPECT_EQ(images[first + 2].type(), CV_32FC1);
        for (size_t i = first; i < images.size(); ++i) EXPECT_EQ(images[i].size(), cv::Size(16, 12));
        // Equal light from every side: the normal faces the camera.
        const cv::Vec3f n = images[first + 1].at<cv::Vec3f>(5, 5);
        EXPECT_NEAR(n[2], 1.0f, 1e-4f);
    };
}

// Six segments, each lit and snapped, then the ring off, with or without base images. A missing
// reqBaseImages refuses the task before the ring is touched.
TEST(GetPhotometricDataCommand, SixSegmentsThenOff) {
    RunTable("get_photometric_data", "GetPhotometricData",
             {
                 {.what = "without base images", .request = {{"reqBaseImages", false}}, .setup = SixFrames,
                  .calls = RingAndSnaps(6), .check = PhotometricImages(false)},
                 {.what = "with base images", .request = {{"reqBaseImages", true}}, .setup = SixFrames,
                  .calls = RingAndSnaps(6), .check = PhotometricImages(true)},
                 {.what = "missing reqBaseImages", .request = {}, .error = "Missing required bool key: reqBaseImages",
                  .refused = true},
             });
}

// Once a segment is lit, every failure switches the ring off before the error is reported.
TEST(GetPhotometricDataCommand, FailuresLeaveTheRingOff) {
    // Builds the expected events: the given warnings, then the Error event with the reply's text.
    const std::string task = "GetPhotometricData";
    auto events = [&](std::vector<EventFields> warnings, const std::string& error) {
        warnings.push_back({EventMsgType::Error, task, error, ""});
        return warnings;
    };
    RunTable(
        "get_photometric_data", task,
        {
            {.what = "no controller: the first switch fails, nothing more is sent",
             .request = {{"reqBaseImages", true}},
             .setup =
                 [](auto& s) {
                     SixFrames(s);
                     // The first switch fails with the controller disconnected. No segment was
                     // lit, so no switch-off is sent.
                     s.controller->connected = false;
                 },
             .calls = {"controller.SetRingLight 1"}, .error = "Serial Device not Connecte"},
            {.what = "snap fails under segment 3", .request = {{"reqBaseImages", true}},
             .setup =
                 [](auto& s) {
                     SixFrames(s);
                     // FailOnCall(3, …) makes only the third snap throw, so the calls run through
                     // segment 3's snap and then switch the ring off.
                     s.script->failures["photo.SnapPhotoModel"] =
                         FailOnCall(3, std::runtime_error("Fake Error"));
                 },
             .calls = RingAndSnaps(3), .error = "Fake Error"},
            {.what = "segment 4 fails", .request = {{"reqBaseImages", false}},
             .setup =
                 [](auto& s) {
                     SixFrames(s);
                     // Switching to segment 4 throws after three full segments, and the ring is
                     // switched to 0 before the error reply.
                     s.script->failures["controller.SetRingLight 4"] = Throws("Serial msg response timeout.");
                 },
             .calls = [] {
                 Calls c = RingAndSnaps(3, false);
                 c.push_back("controller.SetRingLight 4");
                 c.push_back("controller.SetRingLight 0");
                 return c;
             }(),
             .error = "Serial msg response timeout."},
            {.what = "the switch-off fails too: a warning, the snap's error stands",
             .request = {{"reqBaseImages", false}},
             .setup =
                 [](auto& s) {
                     SixFrames(s);
                     // The second snap throws and the switch-off throws too. The failed switch-off
                     // is only a Warning; the reply and the Error event keep the snap's text.
                     s.script->failures["photo.SnapPhotoModel"] = FailOnCall(2, std::runtime_error("Fake Error"));
                     s.script->failures["controller.SetRingLight 0"] = Throws("box gone");
                 },
             .calls = RingAndSnaps(2), .error = "Fake Error",
             .events = events({{EventMsgType::Warning, task, "Ring light not switched off: box gone", ""}},
                              "Fake Error")},
            {.what = "the regular switch-off fails: tried once more",
             .request = {{"reqBaseImages", false}},
             .setup =
                 [](auto& s) {
                     SixFrames(s);
                     // Only the first switch to 0 throws. After all six segments the regular
                     // switch-off fails, 0 is sent once more, and the first error still becomes
                     // the reply.
                     s.script->failures["controller.SetRingLight 0"] =
                         FailOnCall(1, std::runtime_error("no answer"));
                 },
             .calls = [] {
                 Calls c = RingAndSnaps(6);
                 c.push_back("controller.SetRingLight 0");
                 return c;
             }(),
             .error = "no answer"},
            {.what = "the computation fails after the ring is off", .request = {{"reqBaseImages", true}},
             .setup =
                 [](auto& s) {
                     SixFrames(s);
                     // A 5 x 5 fifth frame does not match the others' 16 x 12, so all six snaps
                     // and the switch-off run before the computation throws. The text comes from
                     // OpenCV, so only its start is checked.
                     s.photo->frames[4] = cv::Mat(5, 5, CV_8UC3, cv::Scalar::all(1));
                 },
             .calls = RingAndSnaps(6), .error = "OpenCV", .errorIsPrefix = true},
        });
}

// ---- colour calibration ----

TEST(SetColorCalibrationCommand, StoresThreeFiniteGainsAndOffsets) {
    // One refusal text covers every malformed input: a wrong count, a missing or non-array key, or
    // a non-finite element.
    const std::string refusal = "set_color_calibration expects gain and offset arrays with 3 floats each.";
    // Checks that SetColorCalibration stored exactly these gains and offsets with no measured
    // patch colours, and that data is an empty map.
    auto stored = [](std::array<double, 3> gain, std::array<double, 3> offset) {
        return [=](const MsgPack& data, const Images&, FrontendFakeSystem& s) {
            EXPECT_EQ(data, MsgPack(MsgPack::object{}));
            ASSERT_TRUE(s.photo->calibration.has_value());
            EXPECT_EQ(s.photo->calibration->gain, gain);
            EXPECT_EQ(s.photo->calibration->offset, offset);
            EXPECT_TRUE(s.photo->calibration->measuredPatchColors.empty());
        };
    };
    // Integers and floats of either width are accepted; a non-number element reads 0 (the "a" gain
    // is stored as 0). Malformed input is refused before any call, and a camera that throws gives
    // an error reply.
    RunTable(
        "set_color_calibration", "SetColorCalibration",
        {
            {.what = "integers", .request = {{"gain", MsgPack::array{1, 1, 1}}, {"offset", MsgPack::array{0, 0, 0}}},
             .calls = {"photo.SetColorCalibration"}, .check = stored({1, 1, 1}, {0, 0, 0})},
            {.what = "floats of both widths",
             .request = {{"gain", MsgPack::array{1.5, 0.75f, 2}}, {"offset", MsgPack::array{-3.25, 0, 4.5f}}},
             .calls = {"photo.SetColorCalibration"}, .check = stored({1.5, 0.75, 2}, {-3.25, 0, 4.5})},
            {.what = "an element that is no number reads 0",
             .request = {{"gain", MsgPack::array{"a", 2, 3}}, {"offset", MsgPack::array{0, 0, 0}}},
             .calls = {"photo.SetColorCalibration"}, .check = stored({0, 2, 3}, {0, 0, 0})},
            {.what = "four gains", .request = {{"gain", MsgPack::array{1, 1, 1, 1}}, {"offset", MsgPack::array{0, 0, 0}}},
             .error = refusal, .refused = true},
            {.what = "no offset", .request = {{"gain", MsgPack::array{1, 1, 1}}}, .error = refusal, .refused = true},
            {.what = "offset is no array", .request = {{"gain", MsgPack::array{1, 1, 1}}, {"offset", 0}},
             .error = refusal, .refused = true},
            {.what = "a NaN gain", .request = {{"gain", MsgPack::array{1, kNaN, 1}}, {"offset", MsgPack::array{0, 0, 0}}},
             .error = refusal, .refused = true},
            {.what = "an infinite offset",
             .request = {{"gain", MsgPack::array{1, 1, 1}}, {"offset", MsgPack::array{0, 0, -kInf}}},
             .error = refusal, .refused = true},
            {.what = "camera refuses",
             .request = {{"gain", MsgPack::array{1, 1, 1}}, {"offset", MsgPack::array{0, 0, 0}}},
             .setup = [](auto& s) { s.script->failures["photo.SetColorCalibration"] = Throws("refused"); },
             .calls = {"photo.SetColorCalibration"}, .error = "refused"},
        });
}

TEST(GetColorCalibrationCommand, MeasuresWithoutStoring) {
    synthetic::ChartScene scene;
    // The chart is rendered with a per-channel cast of 0.8, 1.0 and 1.25, and each measured gain
    // should undo it. Gain × cast must lie within 0.03 of 1, for example a gain of about 1.25 on
    // the first channel.
    scene.cast = {0.8, 1.0, 1.25};
    const cv::Mat chart = synthetic::RenderColorChart(scene);
    // A uniform grey image with no chart, for the not-found case.
    const cv::Mat grey(150, 200, CV_8UC3, cv::Scalar::all(200));
    RunTable(
        "get_color_calibration", "GetColorCalibration",
        {
            {.what = "a chart with a colour cast", .setup = [&](auto& s) { s.photo->image = chart; },
             .calls = {"photo.SnapPhotoModel false"},
             .check =
                 [&](const MsgPack& data, const Images& images, FrontendFakeSystem& s) {
                     // A found chart gives valid true and the full calibration, with gains sent as
                     // float64 and an offset of zeros.
                     EXPECT_EQ(Keys(data), (std::vector<std::string>{"calibration", "valid"}));
                     EXPECT_EQ(At(data, "valid"), MsgPack(true));
                     const MsgPack& c = At(data, "calibration");
                     EXPECT_EQ(Keys(c), (std::vector<std::string>{"gain", "measuredPatchColors", "offset",
                                                                  "referencePatchColors"}));
                     const auto& gain = At(c, "gain").array_items();
                     ASSERT_EQ(gain.size(), 3u);
                     for (int i = 0; i < 3; ++i) {
                         EXPECT_EQ(gain[i].type(), MsgPack::FLOAT64);
                         EXPECT_NEAR(gain[i].float64_value() * scene.cast[i], 1.0, 0.03) << i;
                     }
                     EXPECT_EQ(At(c, "offset"), MsgPack(MsgPack::array{0.0, 0.0, 0.0}));
                     const auto& measured = At(c, "measuredPatchColors").array_items();
                     const auto& reference = At(c, "referencePatchColors").array_items();
                     // 24 measured and 24 reference patch colours; the first and last reference
                     // entries are pinned exactly.
                     EXPECT_EQ(measured.size(), 24u);
                     ASSERT_EQ(reference.size(), 24u);
                     EXPECT_EQ(reference[0], MsgPack(MsgPack::array{68, 82, 115}));
                     EXPECT_EQ(reference[23], MsgPack(MsgPack::array{52, 52, 52}));
                     ASSERT_EQ(images.size(), 1u);
                     EXPECT_EQ(images[0].size(), chart.size());
                     EXPECT_GT(cv::norm(images[0], chart, cv::NORM_INF), 0.0);  // the grid is drawn
                     EXPECT_FALSE(s.photo->calibration.has_value());             // nothing stored
                 }},
            {.what = "no chart", .setup = [&](auto& s) { s.photo->image = grey; },
             .calls = {"photo.SnapPhotoModel false"},
             .check =
                 [&](const MsgPack& data, const Images& images, auto&) {
                     // Without a chart, data holds only valid false and the image comes back
                     // unchanged.
                     EXPECT_EQ(data, MsgPack(MsgPack::object{{"valid", false}}));
                     ASSERT_EQ(images.size(), 1u);
                     EXPECT_EQ(cv::norm(images[0], grey, cv::NORM_INF), 0.0);
                 }},
            {.what = "snap failure",
             .setup = [](auto& s) { s.script->failures["photo.SnapPhotoModel"] = Throws("Fake Error"); },
             .calls = {"photo.SnapPhotoModel false"}, .error = "Fake Error"},
        });
}

// ---- status and device information ----

camera_host::CameraInfo Camera(std::string serial, std::string model, std::int64_t limit, std::int64_t max,
                               cv::Size size = {2592, 1944}) {
    // An open camera with the given identity, size and throughput values; the size defaults to
    // 2592 x 1944.
    camera_host::CameraInfo info;
    info.serialNumber = std::move(serial);
    info.modelName = std::move(model);
    info.size = size;
    info.isOpen = true;
    info.throughputLimit = limit;
    info.throughputLimitMax = max;
    return info;
}

// A photo camera with a limit of 325000000 and a maximum of 419000000. Two simulated profile
// cameras follow, both with serial "0", 1280 x 1024, and limit and maximum 163000000.
void FullStation(FrontendFakeSystem& s) {
    s.photo->info = Camera("40012345", "daA2500-14uc", 325000000, 419000000);
    s.profile->infos = {Camera("0", "SimCamera", 163000000, 163000000, {1280, 1024}),
                        Camera("0", "SimCamera", 163000000, 163000000, {1280, 1024})};
}

// Connection checks for all three devices and the photo camera's information come first. Then a
// profile check precedes both profile cameras' information, and the three connection checks run
// again.
const Calls kStatusCalls = {"photo.IsConnected",      "profile.IsConnected",     "controller.IsConnected",
                            "photo.GetCameraInfo",    "profile.IsConnected",     "profile.GetCameraInfo 0",
                            "profile.GetCameraInfo 1", "photo.IsConnected",      "profile.IsConnected",
                            "controller.IsConnected"};

// The report joins "PhotoCam:<serial>|<limit in millions>" and one "ProfCamN:<serial>|<limit in
// millions>" per profile camera. Then comes "|" with one digit per connection in photo, profile,
// controller order, so 325000000 shows as 325 and all connected as 111.
TEST(GetStatusCommand, ConnectionsAndTheReport) {
    // A disconnected profile skips the camera reads and its part of the report. Absent photo
    // information drops the PhotoCam part, while default information prints an empty serial and 0.
    // A throwing information read ends the command there, as the seven-call prefix shows.
    RunTable(
        "get_status", "GetStatus",
        {
            {.what = "everything connected", .setup = FullStation, .calls = kStatusCalls,
             .report = "PhotoCam:40012345|325ProfCam0:0|163ProfCam1:0|163|111",
             .check = DataIs({{"controller", true}, {"photo", true}, {"profile", true}})},
            {.what = "default camera information, as a simulated photo camera gives",
             .setup =
                 [](auto& s) {
                     FullStation(s);
                     s.photo->info = camera_host::CameraInfo{};
                 },
             .calls = kStatusCalls, .report = "PhotoCam:|0ProfCam0:0|163ProfCam1:0|163|111"},
            {.what = "only the photo camera",
             .setup =
                 [](auto& s) {
                     FullStation(s);
                     s.profile->connected = false;
                     s.controller->connected = false;
                 },
             .calls = {"photo.IsConnected", "profile.IsConnected", "controller.IsConnected", "photo.GetCameraInfo",
                       "profile.IsConnected", "photo.IsConnected", "profile.IsConnected", "controller.IsConnected"},
             .report = "PhotoCam:40012345|325|100",
             .check = DataIs({{"controller", false}, {"photo", true}, {"profile", false}})},
            {.what = "no photo camera information",
             .setup =
                 [](auto& s) {
                     FullStation(s);
                     s.photo->info.reset();
                     s.photo->connected = false;
                 },
             .calls = kStatusCalls, .report = "ProfCam0:0|163ProfCam1:0|163|011"},
            {.what = "a camera's information fails", .setup =
                 [](auto& s) {
                     FullStation(s);
                     s.script->failures["profile.GetCameraInfo 1"] = Throws("camera 1 gone");
                 },
             .calls = Calls(kStatusCalls.begin(), kStatusCalls.begin() + 7), .error = "camera 1 gone"},
        });
}

TEST(GetDeviceInfoCommand, DescribesEveryCamera) {
    auto camera = [](const char* serial, const char* model, float ppmm, bool usb3, int w, int h) {
        return MsgPack(MsgPack::object{{"img_height", h},
                                       {"img_width", w},
                                       {"model", model},
                                       {"resolution_ppmm", ppmm},
                                       {"serial_number", serial},
                                       {"usb3_support", usb3}});
    };
    // The calls of a full run: photo information, the profile check and both profile cameras, then
    // the controller's capabilities.
    const Calls all = {"photo.GetCameraInfo", "profile.IsConnected", "profile.GetCameraInfo 0",
                       "profile.GetCameraInfo 1", "controller.GetCapabilities"};
    // A known model gets its own resolution (1 / 0.100159 for daA2500-14uc), and the simulated
    // cameras get 1.0. usb3_support is true once throughputLimitMax reaches 163000000, so
    // 162999999 gives false. A disconnected profile adds no profile entries, and the box without
    // ring light adds no ps_light.
    RunTable(
        "get_device_info", "GetDeviceInfo",
        {
            {.what = "full station",
             .setup =
                 [](auto& s) {
                     FullStation(s);
                     s.highContrastSupport = true;
                 },
             .calls = all,
             .check = DataIs(
                 {{"capabilities", MsgPack::object{{"high_contrast", true}}},
                  {"components",
                   MsgPack::object{{"photo_cam", camera("40012345", "daA2500-14uc", 1.0f / 0.100159f, true, 2592, 1944)},
                                   {"profile0_cam", camera("0", "SimCamera", 1.0f, true, 1280, 1024)},
                                   {"profile1_cam", camera("0", "SimCamera", 1.0f, true, 1280, 1024)},
                                   {"ps_light", MsgPack::object{{"count", 6}}}}}})},
            {.what = "usb3 from 163000000 up; no ring light on a first-version box",
             .setup =
                 [](auto& s) {
                     s.photo->info = Camera("1", "daA3840-45uc", 0, 162999999);
                     s.profile->connected = false;
                     s.controller->capabilities = {false, true, 0, 0, 0};
                 },
             .calls = {"photo.GetCameraInfo", "profile.IsConnected", "controller.GetCapabilities"},
             .check = DataIs({{"capabilities", MsgPack::object{{"high_contrast", false}}},
                              {"components", MsgPack::object{{"photo_cam", camera("1", "daA3840-45uc",
                                                                                   1.0f / 0.0912213f, false, 2592,
                                                                                   1944)}}}})},
            {.what = "no controller: fails after the cameras", .setup =
                 [](auto& s) {
                     // All camera reads run before GetCapabilities fails on the disconnected
                     // controller.
                     FullStation(s);
                     s.controller->connected = false;
                 },
             .calls = all, .error = "Serial Device not Connected"},
        });
}

// With no registered photo or profile camera, the cameras the fake host lists appear as
// unregistered0_cam and unregistered1_cam, with zero size and no usb3. A known model gets its
// resolution (1 / 0.11 for daA1280-54um), and an unknown one gets 1.0.
TEST(GetDeviceInfoCommand, ListsCamerasNoDeviceUses) {
    testsupport::FakeHostInstaller installer;
    installer.prepare = [](testsupport::FakeCameraHost& host) {
        host.Attach("22000001", "daA1280-54um");
        host.Attach("22000002", "unknown-model");
    };
    camera_host::CameraHostManager::Instance().Init();
    CommandRig rig;
    // With photo information absent and the profile disconnected, only the host's listing adds
    // cameras to components.
    rig.system->photo->info.reset();
    rig.system->profile->connected = false;
    rig.Send({{"msg", "get_device_info"}});
    ASSERT_EQ(rig.replies->replies.size(), 1u);
    const MsgPack& components = At(At(rig.replies->replies[0], "data"), "components");
    const auto unlisted = [](const char* serial, const char* model, float ppmm) {
        return MsgPack(MsgPack::object{{"img_height", 0},
                                       {"img_width", 0},
                                       {"model", model},
                                       {"resolution_ppmm", ppmm},
                                       {"serial_number", serial},
                                       {"usb3_support", false}});
    };
    // The ps_light count of 6 comes from the fake controller's default capabilities, as in the
    // full-station case.
    EXPECT_EQ(components, MsgPack(MsgPack::object{
                              {"ps_light", MsgPack::object{{"count", 6}}},
                              {"unregistered0_cam", unlisted("22000001", "daA1280-54um", 1.0f / 0.11f)},
                              {"unregistered1_cam", unlisted("22000002", "unknown-model", 1.0f)},
                          }));
}

// The float widths on the wire: gains float64 (0xcb), points float32 (0xca), resolutions float32.
TEST(CommandReplies, FloatWidthsOnTheWire) {
    CommandRig rig;
    synthetic::ChartScene scene;
    // A default chart scene on a fresh rig, so the reply carries a found calibration with gain and
    // offset arrays.
    rig.system->photo->image = synthetic::RenderColorChart(scene);
    rig.Send({{"msg", "get_color_calibration"}});
    ASSERT_EQ(rig.replies->bytes.size(), 1u);
    EXPECT_NE(rig.replies->bytes[0].find("\xa4gain\x93\xcb"), std::string::npos);
    EXPECT_NE(rig.replies->bytes[0].find("\xa6offset\x93\xcb"), std::string::npos);

    CommandRig photo;
    photo.system->photo->image = BlockWithHole();
    // PhotoRequest has no msg, so the lambda adds it before sending.
    photo.Send([] {
        auto r = PhotoRequest();
        r["msg"] = "get_photo_data";
        return r;
    }());
    // The pattern searched below contains zero bytes, so its std::string is built with an explicit
    // length of 15; without it the string would end at the first \x00.
    ASSERT_EQ(photo.replies->bytes.size(), 1u);
    // The first outline point (40, 30) as two float32 values.
    EXPECT_NE(photo.replies->bytes[0].find(std::string("\x82\xa1x\xca\x42\x20\x00\x00\xa1y\xca\x41\xf0\x00\x00", 15)),
              std::string::npos);
}

}  // namespace
