// The profile commands on the fake station: get_pin_points, set_calibration and get_profile_data.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "frontend_fakes/command_rig.h"
#include "frontend_fakes/fake_system.h"
#include "hubsystem/qor_system/frontend_dispatch.h"
#include "hubsystem/qor_system/models/pin_points.h"
#include "hubsystem/qor_system/models/profile_model.h"
#include "hubsystem/qor_system/processing/processing_function.h"
#include "hubsystem/qor_system/processing/world_points.h"
#include "hubsystem/qor_system/profile_cams.h"
#include "hubsystem/qor_system/qor_settings.h"
#include "testsupport/event_recorder.h"
#include "testsupport/synthetic_images.h"

namespace {

using frontend_fakes::FrontendFakeSystem;
using msgpack11::MsgPack;
using Points = std::vector<cv::Point2f>;
using System = FrontendFakeSystem;
using ImageList = std::vector<std::shared_ptr<devicehub::ImgModel>>;

// What one request led to: refused while its task was built (error: the logged refusal, no reply), or
// processed with its reply (error: the reply's "result").
struct Outcome {
    // The defaults describe a request that was built; Run sets built to false only when the intake
    // produced no task.
    bool built = true;
    std::string error;
    MsgPack::object reply;
    ImageList images;

    // at() throws when the reply has no "data" entry, so this is only for replies that succeeded.
    const MsgPack::object& Data() const { return reply.at("data").object_items(); }
};

Points PointsOf(const MsgPack& value) {
    Points points;
    for (const MsgPack& p : value.array_items()) {
        // Each coordinate must arrive as float32, not as a double or an integer, so a change in
        // how points are packed fails here.
        EXPECT_EQ(p.object_items().at("x").type(), MsgPack::FLOAT32);
        points.emplace_back(p.object_items().at("x").float32_value(), p.object_items().at("y").float32_value());
    }
    return points;
}

std::vector<Points> PointListsOf(const MsgPack& value) {
    std::vector<Points> lists;
    for (const MsgPack& list : value.array_items()) lists.push_back(PointsOf(list));
    return lists;
}

MsgPack ToMsgPack(const Points& points) { return MsgPack(msgp_func::PointsToMsgPack(points)); }

// Requests go through the real intake and a hub pass over the fake station, as the service handles them.
class ProfileCommands : public ::testing::Test {
protected:
    // Each test starts on a fresh rig. Reset can be called again mid-test to drop scripted
    // failures and state left by an earlier case.
    ProfileCommands() { Reset(); }

    // A fresh station.
    void Reset() {
        // The system is taken from the new rig, so after a Reset every station call and setting
        // goes to the new station.
        rig = std::make_unique<frontend_fakes::CommandRig>();
        system = rig->system;
    }

    // Sends one request and sorts it into one of two outcomes. If no task was built, the intake
    // refused it. Otherwise exactly one named task must have run and sent exactly one reply.
    // Either way exactly one event must have been logged.
    Outcome Run(const MsgPack::object& request) {
        Outcome out;
        // The reply buffers, image buffers and recorded events are cleared first, so only this
        // request's output is looked at.
        rig->replies->replies.clear();
        rig->replies->images.clear();
        events.Clear();
        const std::vector<std::string> tasks = rig->Send(request);
        const std::vector<testsupport::EventFields> logged = events.Events();
        EXPECT_EQ(logged.size(), 1u);
        // An intake refusal sends no reply. Its only trace is an Error event from "Frontend",
        // whose message becomes the outcome's error.
        if (tasks.empty()) {
            out.built = false;
            EXPECT_TRUE(rig->replies->replies.empty());
            if (!logged.empty()) {
                EXPECT_EQ(logged[0].type, modcontrol::EventMsgType::Error);
                EXPECT_EQ(logged[0].source, "Frontend");
                out.error = logged[0].message;
            }
            return out;
        }
        // Maps the request's msg to the task the intake must create. at() throws for any other
        // msg, so Run serves only these three commands.
        const std::map<std::string, std::string> taskNames{{"get_pin_points", "GatherPinPoints"},
                                                           {"set_calibration", "SetCalibration"},
                                                           {"get_profile_data", "GetProfileData"}};
        EXPECT_EQ(tasks, std::vector<std::string>{taskNames.at(request.at("msg").string_value())});
        EXPECT_EQ(rig->replies->replies.size(), 1u);
        if (rig->replies->replies.empty()) return out;
        out.reply = rig->replies->replies.back().object_items();
        out.images = rig->replies->images;
        EXPECT_EQ(out.reply.at("msg"), request.at("msg"));
        // An empty result means success; any other text is the error message.
        out.error = out.reply.at("result").string_value();
        if (!out.error.empty()) {
            // A failed reply carries only msg and result, with no data and no images, and its
            // Error event is sourced by the task with the same text.
            EXPECT_EQ(out.reply, (MsgPack::object{{"msg", request.at("msg")}, {"result", out.error}}));
            EXPECT_TRUE(out.images.empty());
            if (!logged.empty()) {
                const testsupport::EventFields failed{modcontrol::EventMsgType::Error, tasks[0], out.error, ""};
                EXPECT_EQ(logged[0], failed);
            }
        } else if (!logged.empty()) {
            // A successful task logs one Info event with an empty message.
            EXPECT_EQ(logged[0], (testsupport::EventFields{modcontrol::EventMsgType::Info, tasks[0], "", ""}));
        }
        return out;
    }

    // The fake's recorded calls in order. Callers clear the log or reset the rig to look at one
    // request alone.
    std::vector<std::string> Calls() const { return system->log->calls; }

    testsupport::EventRecorder events;
    std::unique_ptr<frontend_fakes::CommandRig> rig;
    std::shared_ptr<System> system;
};

// ---- get_pin_points ----

// A laser line over two pins whose flanks meet at the apexes (tips up), 500 x 300.
cv::Mat TwoPins() {
    // The line runs flat at row 180, rises to an apex at row 140 over x 150 and x 350, and is back
    // at row 180 60 pixels to either side. Image rows grow downward, so the apexes point up.
    std::vector<cv::Point2d> line{{20, 180}};
    for (const double x : {150.0, 350.0}) {
        line.emplace_back(x - 60, 180);
        line.emplace_back(x, 140);
        line.emplace_back(x + 60, 180);
    }
    line.emplace_back(480, 180);
    return testsupport::RenderPolylines({500, 300}, {line}, testsupport::LineStyle{});
}

cv::Mat Flipped(const cv::Mat& image) {
    cv::Mat out;
    // Flip code 0 mirrors the rows, which turns the apexes downward.
    cv::flip(image, out, 0);
    return out;
}

// high_contrast is required; camI and cutOutRect are left out, and the cases add them where
// needed.
msgp_func::Request PinRequest() { return {{"msg", "get_pin_points"}, {"high_contrast", true}}; }

TEST_F(ProfileCommands, PinPointsSnapTheRequestedCameraWithItsOrientation) {
    // Camera 0 gets the tips-up image and camera 1 the flipped one. The pins found therefore show
    // which camera was snapped and which orientation was used.
    system->profile->images = {TwoPins(), Flipped(TwoPins())};  // camera 1 sees the line bend downwards
    struct Case {
        const char* what;
        std::optional<MsgPack> camI;
        bool contrastSupported;
        int camera;
        std::vector<std::string> calls;
    };
    // SetHighContrast is called only when the station supports it, and only then is the snap's
    // second argument true. A camI of 1.9 is truncated to 1, and a string camI falls back to
    // camera 0.
    const Case cases[] = {
        {"no camI, no high contrast", std::nullopt, false, 0,
         {"controller.SetLaser true", "profile.SnapProfileModel 0 false"}},
        {"no camI, high contrast", std::nullopt, true, 0,
         {"controller.SetLaser true", "controller.SetHighContrast true", "profile.SnapProfileModel 0 true"}},
        {"camI 1", MsgPack(1), true, 1,
         {"controller.SetLaser true", "controller.SetHighContrast true", "profile.SnapProfileModel 1 true"}},
        {"camI 1.9 truncates", MsgPack(1.9), false, 1,
         {"controller.SetLaser true", "profile.SnapProfileModel 1 false"}},
        {"camI not a number", MsgPack("1"), false, 0, {"controller.SetLaser true", "profile.SnapProfileModel 0 false"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        system->log->Clear();
        system->highContrastSupport = c.contrastSupported;
        msgp_func::Request request = PinRequest();
        if (c.camI) request["camI"] = *c.camI;
        const Outcome out = Run(request);
        ASSERT_EQ(out.error, "");

        const cv::Mat& image = system->profile->images[static_cast<size_t>(c.camera)];
        // The reference pins are found on the same image directly, with the orientation flag true
        // for camera 0 only.
        const veredodiz::PinPoints expected(std::make_shared<cv::Mat>(image.clone()), c.camera == 0);
        // Each image has pins in one orientation only, so two matching points prove that the right
        // flag was passed.
        ASSERT_EQ(expected.points.size(), 2u);  // the other orientation finds none on this image
        EXPECT_EQ(PointsOf(out.Data().at("pin_points")), expected.points);
        EXPECT_EQ(out.Data().at("pedal"), MsgPack(false));
        // "img" counts the images sent with the reply: one image, identical to the snapped one.
        EXPECT_EQ(out.reply.at("img"), MsgPack(1));
        ASSERT_EQ(out.images.size(), 1u);
        EXPECT_EQ(cv::norm(*out.images[0]->GetOutputMat(), image, cv::NORM_INF), 0);

        // The controller is fetched before the profile cameras, and the pedal is read last, after
        // every step that can fail.
        std::vector<std::string> calls = {"system.GetQORController", "system.GetProfileCams",
                                          "system.HighContrastSupport"};
        calls.insert(calls.end(), c.calls.begin(), c.calls.end());
        calls.push_back("controller.GetPedalPushed");
        EXPECT_EQ(Calls(), calls);
    }
}

// The cut-out limits which pins are reported, but the image goes out whole. The left half (x
// 0–249) holds only the pin at x 150, a rectangle beyond the 500-pixel width holds none, and a
// zero width turns the cut-out off.
TEST_F(ProfileCommands, PinPointsCutOutRestrictsThePinsNotTheImage) {
    system->profile->images = {TwoPins()};
    struct Case {
        const char* what;
        MsgPack rect;
        size_t pins;
    };
    const Case cases[] = {
        {"left half", MsgPack::object{{"x", 0}, {"y", 0}, {"width", 250}, {"height", 300}}, 1},
        {"outside the image", MsgPack::object{{"x", 600}, {"y", 0}, {"width", 50}, {"height", 50}}, 0},
        {"zero width: no cut-out", MsgPack::object{{"x", 0}, {"y", 0}, {"width", 0}, {"height", 50}}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        msgp_func::Request request = PinRequest();
        request["cutOutRect"] = c.rect;
        const Outcome out = Run(request);
        ASSERT_EQ(out.error, "");
        EXPECT_EQ(PointsOf(out.Data().at("pin_points")).size(), c.pins);
        ASSERT_EQ(out.images.size(), 1u);
        EXPECT_EQ(out.images[0]->GetOutputMat()->size(), cv::Size(500, 300));
        EXPECT_EQ(cv::norm(*out.images[0]->GetOutputMat(), system->profile->images[0], cv::NORM_INF), 0);
    }
}

TEST_F(ProfileCommands, PinPointsReportThePedalOnce) {
    system->profile->images = {TwoPins()};
    // The fake's press reads true once. The second request sees false, so a press is reported by
    // one reply only.
    system->controller->pedal = true;
    EXPECT_EQ(Run(PinRequest()).Data().at("pedal"), MsgPack(true));
    EXPECT_EQ(Run(PinRequest()).Data().at("pedal"), MsgPack(false));
}

// A command that fails never consumes the pedal press: the pedal is read after every step that can fail.
TEST_F(ProfileCommands, PinPointsErrorsKeepThePedalPress) {
    struct Case {
        const char* what;
        std::function<void(System&)> setUp;
        std::string error;
    };
    // Each setup makes a different step fail: the controller check, SetHighContrast, the snap, or
    // the pin extraction, which refuses a three-channel image.
    const Case cases[] = {
        {"no controller", [](System& s) { s.controller->connected = false; }, "Serial Device not Connecte"},
        {"high contrast refused",
         [](System& s) {
             s.highContrastSupport = true;
             s.script->failures["controller.SetHighContrast"] = [] {
                 throw std::invalid_argument("Unable to change high contrast: not supported");
             };
         },
         "Unable to change high contrast: not supported"},
        {"snap fails",
         [](System& s) {
             s.script->failures["profile.SnapProfileModel"] = [] {
                 throw std::runtime_error("Grab ContrastImgs over limit 1000ms GrabCount:4");
             };
         },
         "Grab ContrastImgs over limit 1000ms GrabCount:4"},
        {"pin extraction fails", [](System& s) { s.profile->images = {cv::Mat::zeros(300, 500, CV_8UC3)}; },
         "Input image must be a binary image (CV_8UC1)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Reset drops any failure scripted by an earlier case, so the images and the pedal are set
        // again after it.
        Reset();
        system->profile->images = {TwoPins()};
        system->controller->pedal = true;
        c.setUp(*system);
        EXPECT_EQ(Run(PinRequest()).error, c.error);
        // The press is still pending and GetPedalPushed was never called, so a failed command
        // leaves the press for the next one.
        EXPECT_TRUE(system->controller->pedal);
        EXPECT_EQ(system->log->With("controller.GetPedalPushed"), std::vector<std::string>{});
    }
}

// The missing key is caught while the task is built, before any call reaches the station.
TEST_F(ProfileCommands, PinPointsNeedHighContrastKey) {
    const Outcome out = Run({{"msg", "get_pin_points"}, {"camI", 0}});
    EXPECT_FALSE(out.built);
    EXPECT_EQ(out.error, "Missing required bool key: high_contrast");
    EXPECT_EQ(Calls(), std::vector<std::string>{});
}

// ---- set_calibration ----

std::vector<Points> ProjectedPins() {
    // For each of the two cameras, projects the target's pin coordinates (z 0) through the test
    // camera model, giving ideal pixel pins for that camera.
    std::vector<Points> lists;
    for (int k = 0; k < 2; ++k) {
        const cv::Mat target = testsupport::PinTarget(k);
        std::vector<cv::Point3d> world;
        for (int r = 0; r < target.rows; ++r) world.emplace_back(target.at<float>(r, 0), target.at<float>(r, 1), 0.0);
        Points pixels;
        for (const auto& p : testsupport::ProfileCamera(k).Project(world))
            pixels.emplace_back(static_cast<float>(p.x), static_cast<float>(p.y));
        lists.push_back(pixels);
    }
    return lists;
}

MsgPack PinLists(const std::vector<Points>& lists) {
    MsgPack::array out;
    for (const Points& points : lists) out.push_back(ToMsgPack(points));
    return out;
}

// Clones every matrix of each calibration, so the snapshot keeps its values even if the station
// later rewrites the originals.
std::vector<cv::Mat> CalibrationValues(const std::vector<visionmath::CameraCalibration>& calibrations) {
    std::vector<cv::Mat> values;
    for (const auto& c : calibrations) {
        for (const cv::Mat& m : {c.cameraMatrix, c.distCoeffs, cv::Mat(c.rvec), cv::Mat(c.tvec), c.projection,
                                 c.invProjection})
            values.push_back(m.clone());
    }
    return values;
}

// Any difference in count, or any element differing at all (NORM_INF not zero), counts as a
// change.
bool SameValues(const std::vector<cv::Mat>& a, const std::vector<cv::Mat>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (cv::norm(a[i], b[i], cv::NORM_INF) != 0) return false;
    return true;
}

// The station's calibration behind the fake: the fake's profile cameras hand the pins to a real device
// over a simulation set of two 1920 x 1200 images, and take its calibration when it succeeds.
class SetCalibrationTest : public ProfileCommands {
protected:
    // A real ProfileCams in simulation mode, fed two blank images, stands behind the fake. The
    // fake's calibrate hook hands it the pins and copies back its calibration.
    SetCalibrationTest() {
        auto image = std::make_shared<cv::Mat>(testsupport::kProfileImageSize, CV_8UC1, cv::Scalar(0));
        real.SetSimulationMode("set", {image, image});
        system->profile->calibrate = [this](const std::vector<veredodiz::PinPoints>& pins,
                                            std::vector<visionmath::CameraCalibration>& calibrations) {
            real.CalibrateByTargets(pins);
            // Reached only when CalibrateByTargets returns; if it throws, the fake's calibrations
            // are left as they were.
            calibrations = real.GetCalibration();
        };
    }

    // A nullopt leaves the pin_points key out. stderr is captured around the run, so the
    // calibration's printed output stays off the console and is kept in stderrText.
    Outcome Calibrate(std::optional<MsgPack> pins) {
        msgp_func::Request request{{"msg", "set_calibration"}};
        if (pins) request["pin_points"] = *pins;
        ::testing::internal::CaptureStderr();
        Outcome out = Run(request);
        stderrText = ::testing::internal::GetCapturedStderr();
        return out;
    }

    veredodiz::ProfileCams real{ProfileCamsSettings, 2, MyPinSetup, ProfileCamsExpGainSettings, "ProfiCams"};
    std::string stderrText;
};

TEST_F(SetCalibrationTest, CalibratesFromThePinsOfBothCameras) {
    const std::vector<Points> pins = ProjectedPins();
    const Outcome out = Calibrate(PinLists(pins));
    EXPECT_EQ(out.error, "");
    // A successful calibration answers with an empty data map and no images.
    EXPECT_EQ(out.reply, (MsgPack::object{{"msg", "set_calibration"}, {"result", ""}, {"data", MsgPack::object{}}}));
    EXPECT_TRUE(out.images.empty());
    // The fake keeps the last pins it was handed, and these must equal the sent pixels for each
    // camera.
    ASSERT_EQ(system->profile->lastPins.size(), 2u);
    EXPECT_EQ(system->profile->lastPins[0].points, pins[0]);
    EXPECT_EQ(system->profile->lastPins[1].points, pins[1]);
    ASSERT_EQ(system->profile->calibrations.size(), 2u);
    for (int k = 0; k < 2; ++k) {
        // The pin at the target's origin row maps back onto the target.
        const cv::Point2d w = system->profile->calibrations[static_cast<size_t>(k)].TransformPoint(pins[k][4]);
        // Ideal projected pins should map back to within 1e-2 world units.
        EXPECT_NEAR(w.x, testsupport::PinTarget(k).at<float>(4, 0), 1e-2);
        EXPECT_NEAR(w.y, testsupport::PinTarget(k).at<float>(4, 1), 1e-2);
    }

    // Integer coordinates read as numbers.
    MsgPack::array rounded;
    // The coordinates go out as integer MsgPack values, and the command must still read them as
    // numbers and calibrate.
    for (const Points& list : pins) {
        MsgPack::array points;
        for (const auto& p : list)
            points.push_back(MsgPack::object{{"x", static_cast<int>(std::lround(p.x))},
                                             {"y", static_cast<int>(std::lround(p.y))}});
        rounded.push_back(points);
    }
    EXPECT_EQ(Calibrate(MsgPack(rounded)).error, "");
    // The rounded value arrives exactly as sent.
    EXPECT_EQ(system->profile->lastPins[1].points[0], cv::Point2f(std::round(pins[1][0].x), std::round(pins[1][0].y)));
    EXPECT_EQ(system->profile->calibrations.size(), 2u);
}

TEST_F(SetCalibrationTest, IncompleteListsClearTheCalibration) {
    const std::vector<Points> pins = ProjectedPins();
    struct Case {
        const char* what;
        std::optional<MsgPack> value;
    };
    const Case cases[] = {
        {"no pin_points", std::nullopt},
        {"no camera", MsgPack::array{}},
        {"camera 0 empty", PinLists({{}, pins[1]})},
        {"camera 1 empty", PinLists({pins[0], {}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a good two-camera calibration, so clearing it is visible. A
        // missing key, an empty list or a camera without pins all succeed and leave no
        // calibration.
        ASSERT_EQ(Calibrate(PinLists(pins)).error, "");
        ASSERT_EQ(system->profile->calibrations.size(), 2u);
        const Outcome out = Calibrate(c.value);
        EXPECT_EQ(out.error, "");
        EXPECT_TRUE(system->profile->calibrations.empty());
    }
}

// Every failure leaves the previous calibration exactly as it was.
TEST_F(SetCalibrationTest, FailuresKeepThePreviousCalibration) {
    const std::vector<Points> pins = ProjectedPins();
    Points collinear;
    // Nine pins on one row cannot fix a camera pose, so the calibration is expected to end as
    // unusable.
    for (int i = 0; i < 9; ++i) collinear.emplace_back(100.0f + 150.0f * static_cast<float>(i), 600.0f);
    // One pin short of the target's nine.
    Points eight = pins[1];
    eight.pop_back();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    MsgPack withNaN = PinLists(pins);
    {
        // array_items gives read-only arrays, so the nested lists are copied, camera 0's point 3
        // gets a NaN x, and the copies are written back.
        MsgPack::array lists = withNaN.array_items();
        MsgPack::array first = lists[0].array_items();
        first[3] = MsgPack::object{{"x", nan}, {"y", 1.0}};
        lists[0] = first;
        withNaN = lists;
    }
    const std::string unusable = "Calibration gave no usable camera: values not finite or focal length not positive.";
    struct Case {
        const char* what;
        MsgPack value;
        bool built;
        std::string error;
    };
    // Cases with built false are refused while the task is built, so CalibrateByTargets is never
    // called for them. The rest reach the calibration and fail there.
    const Case cases[] = {
        {"not an array", MsgPack::object{}, false, "Key 'pin_points' is not an arr object."},
        {"element not an array", MsgPack::array{PinLists({pins[0]}).array_items()[0], 3}, false,
         "Key 'pin_points' element 1 is not an arr object."},
        {"point not a map", MsgPack::array{MsgPack::array{MsgPack::array{1, 2}}}, false,
         "Key 'pin_points' element 0 point 0 is not an object."},
        {"coordinate missing", MsgPack::array{MsgPack::array{MsgPack::object{{"x", 1}}}}, false,
         "Key 'pin_points' element 0 point 0 has no finite number under \"y\"."},
        {"NaN coordinate", withNaN, false, "Key 'pin_points' element 0 point 3 has no finite number under \"x\"."},
        {"one camera only", PinLists({pins[0]}), true, "vector"},
        {"eight pins on camera 1", PinLists({pins[0], eight}), true,
         "Camera 1 has 8 pin points, its target has 9 pins."},
        {"nine (0, 0) pins", PinLists({Points(9), pins[1]}), true, unusable},
        {"collinear pins", PinLists({pins[0], collinear}), true, unusable},
    };
    // A good calibration comes first, and its snapshot is the reference that every failure must
    // leave intact.
    ASSERT_EQ(Calibrate(PinLists(pins)).error, "");
    const std::vector<cv::Mat> before = CalibrationValues(system->profile->calibrations);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t calls = system->log->With("profile.CalibrateByTargets").size();
        const Outcome out = Calibrate(c.value);
        EXPECT_EQ(out.built, c.built);
        EXPECT_EQ(out.error, c.error);
        if (!c.built) {
            EXPECT_EQ(system->log->With("profile.CalibrateByTargets").size(), calls);
        }
        EXPECT_TRUE(SameValues(CalibrationValues(system->profile->calibrations), before));
        // The device behind the fake must also keep its values, not only the copy the fake holds.
        EXPECT_TRUE(SameValues(CalibrationValues(real.GetCalibration()), before));
    }
}

// ---- get_profile_data ----

// A camera looking straight at the plane from 500 units, its axis at world x = dx:
// pixel (u, v) is world ((u - 640) / 2 + dx, (v - 480) / 2).
visionmath::CameraCalibration KnownCamera(double dx) {
    visionmath::CameraCalibration c;
    // fx = fy = 1000 and the principal point is (640, 480). With rotation left at its default and
    // translation (−dx, 0, 500), the plane lies 500 in front, so one pixel spans half a world
    // unit.
    c.cameraMatrix = (cv::Mat_<double>(3, 3) << 1000, 0, 640, 0, 1000, 480, 0, 0, 1);
    c.tvec = cv::Vec3d(-dx, 0, 500);
    // Both derived matrices are built from the values set above, so they must come after them.
    c.GenProjectionMatrix();
    c.GenInvProjectionMatrix();
    return c;
}

// A laser line across the whole width, rows centred on centre + amplitude * sin(x / period).
cv::Mat Line(cv::Size size, double centre, double amplitude, double period) {
    return testsupport::RenderLaserLine(
        size, [=](int x) { return centre + amplitude * std::sin(x / period); }, testsupport::LineStyle{});
}

// Single bright pixels; each column yields one raster point at exactly its row.
cv::Mat Dots(cv::Size size, const std::vector<cv::Point>& dots) {
    // Each column with a dot yields one raster point.
    cv::Mat image(size, CV_8UC1, cv::Scalar(0));
    for (const cv::Point& d : dots) image.at<unsigned char>(d) = 255;
    return image;
}

// All eight required keys are present, with smoothing off (0), no fragment filter and no high
// contrast, so each test changes only what it checks.
msgp_func::Request ProfileRequest(bool images, bool raster, bool profile, bool world) {
    return {{"msg", "get_profile_data"}, {"reqImages", images},         {"reqRasterPoints", raster},
            {"reqProfilePoints", profile}, {"reqWorldPoints", world},   {"sensitivity", 0.5},
            {"smooth", 0},                 {"fragment_filter", false},  {"high_contrast", false}};
}

class ProfileDataTest : public ProfileCommands {
protected:
    // Camera 1's calibration is shifted by 100 in world x, so the two cameras' world points
    // differ.
    ProfileDataTest() {
        system->profile->images = {Line({160, 80}, 30, 6, 20), Line({160, 80}, 50, 4, 15)};
        system->profile->calibrations = {KnownCamera(0), KnownCamera(100)};
    }

    // Extracts raster points from a copy of the camera's image, outside the command, as the
    // reference the reply must match exactly.
    Points Raster(int camera, float sensitivity = 0.5f) const {
        const auto record = std::make_shared<devicehub::ImgModel>(
            std::make_shared<cv::Mat>(system->profile->images[static_cast<size_t>(camera)].clone()), 0);
        return veredodiz::ProfileModel(record).ExtractRasterPoints(sensitivity);
    }
    // World points of the reference raster, from that camera's calibration.
    Points World(int camera, const Points& raster) const {
        return veredodiz::ToWorldPoints(system->profile->calibrations[static_cast<size_t>(camera)], raster);
    }
};

TEST_F(ProfileDataTest, RequestFlagsChooseTheReply) {
    struct Case {
        const char* what;
        bool images, raster, profile, world;
        std::vector<std::string> keys;
    };
    // Data keys come back in map order. Images only add an "img" count beside the data, and world
    // points are sent without raster points being asked for.
    const Case cases[] = {
        {"nothing", false, false, false, false, {"pedal"}},
        {"only images", true, false, false, false, {"pedal"}},
        {"only raster", false, true, false, false, {"pedal", "raster_points"}},
        {"world without raster", false, false, false, true, {"pedal", "world_points"}},
        {"only profile", false, false, true, false, {"pedal", "profile_points"}},
        {"everything", true, true, true, true, {"pedal", "profile_points", "raster_points", "world_points"}},
    };
    const std::vector<Points> raster{Raster(0), Raster(1)};
    // More than 100 points ensure the comparisons below are not between empty lists.
    ASSERT_GT(raster[0].size(), 100u);
    const std::vector<Points> world{World(0, raster[0]), World(1, raster[1])};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        system->log->Clear();
        const Outcome out = Run(ProfileRequest(c.images, c.raster, c.profile, c.world));
        ASSERT_EQ(out.error, "");
        std::vector<std::string> keys;
        for (const auto& [key, value] : out.Data()) keys.push_back(key.string_value());
        EXPECT_EQ(keys, c.keys);
        EXPECT_EQ(out.Data().at("pedal"), MsgPack(false));
        if (c.raster) {
            EXPECT_EQ(PointListsOf(out.Data().at("raster_points")), raster);
        }
        if (c.world) {
            EXPECT_EQ(PointListsOf(out.Data().at("world_points")), world);
        }
        // The calibration is read only for world or profile points, once per camera.
        EXPECT_EQ(system->log->With("profile.GetCalibration").size(), c.world || c.profile ? 2u : 0u);
        if (c.images) {
            EXPECT_EQ(out.reply.at("img"), MsgPack(2));
            ASSERT_EQ(out.images.size(), 2u);
            for (size_t j = 0; j < 2; ++j)
                EXPECT_EQ(cv::norm(*out.images[j]->GetOutputMat(), system->profile->images[j], cv::NORM_INF), 0);
        } else {
            EXPECT_EQ(out.reply.count("img"), 0u);
            EXPECT_TRUE(out.images.empty());
        }
        const std::vector<std::string> calls = system->log->With("c");  // the controller's, in order
        // Whatever is asked, the laser is switched on and the pedal is read last.
        EXPECT_EQ(calls, (std::vector<std::string>{"controller.SetLaser true", "controller.GetPedalPushed"}));
    }
}

// No worker starts unless points are asked for: images that no worker could read do not fail the command then.
TEST_F(ProfileDataTest, WorkersRunOnlyForPoints) {
    // Blank three-channel images fail the raster extraction, so only the three point requests may
    // fail.
    system->profile->images = {cv::Mat::zeros(40, 60, CV_8UC3), cv::Mat::zeros(40, 60, CV_8UC3)};
    EXPECT_EQ(Run(ProfileRequest(false, false, false, false)).error, "");
    EXPECT_EQ(Run(ProfileRequest(true, false, false, false)).error, "");
    for (const auto& request : {ProfileRequest(false, true, false, false), ProfileRequest(false, false, true, false),
                                ProfileRequest(false, false, false, true)})
        EXPECT_NE(Run(request).error, "");
}

TEST_F(ProfileDataTest, HighContrastOnlyWhereSupported) {
    struct Case {
        bool supported, requested;
        std::vector<std::string> calls;
    };
    // When supported, SetHighContrast gets the requested value, false included. The snap gets true
    // only when high contrast is both supported and requested.
    const Case cases[] = {
        {false, true, {"controller.SetLaser true", "profile.SnapProfileModels false"}},
        {true, false,
         {"controller.SetLaser true", "controller.SetHighContrast false", "profile.SnapProfileModels false"}},
        {true, true, {"controller.SetLaser true", "controller.SetHighContrast true", "profile.SnapProfileModels true"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.supported << c.requested);
        system->log->Clear();
        system->highContrastSupport = c.supported;
        msgp_func::Request request = ProfileRequest(false, true, false, false);
        request["high_contrast"] = c.requested;
        ASSERT_EQ(Run(request).error, "");
        // The profile cameras are fetched before the controller here, the reverse of
        // get_pin_points.
        std::vector<std::string> calls{"system.GetProfileCams", "system.GetQORController",
                                       "system.HighContrastSupport"};
        calls.insert(calls.end(), c.calls.begin(), c.calls.end());
        calls.push_back("controller.GetPedalPushed");
        EXPECT_EQ(Calls(), calls);
    }
}

TEST_F(ProfileDataTest, ProfileRunsAlongCameraZeroAndBackAlongCameraOne) {
    // Camera 0 has dots in columns 2, 5 and 8, and camera 1 in columns 3 and 11. Sensitivity 0.9
    // is used both here and in the request, so the reference matches.
    system->profile->images = {Dots({20, 40}, {{2, 10}, {5, 20}, {8, 30}}), Dots({20, 40}, {{3, 15}, {11, 25}})};
    const Points p = World(0, Raster(0, 0.9f));
    const Points q = World(1, Raster(1, 0.9f));
    ASSERT_EQ(p.size(), 3u);
    ASSERT_EQ(q.size(), 2u);
    msgp_func::Request request = ProfileRequest(false, false, true, true);
    request["sensitivity"] = 0.9;
    const Outcome out = Run(request);
    ASSERT_EQ(out.error, "");
    EXPECT_EQ(PointListsOf(out.Data().at("world_points")), (std::vector<Points>{p, q}));
    // The profile is camera 0's world points in order, then camera 1's reversed, then the first
    // point again to close the loop.
    EXPECT_EQ(PointsOf(out.Data().at("profile_points")), (Points{p[0], p[1], p[2], q[1], q[0], p[0]}));

    // No raster point on either camera: an empty profile, without a closing point.
    system->profile->images = {Dots({20, 40}, {}), Dots({20, 40}, {})};
    EXPECT_EQ(PointsOf(Run(request).Data().at("profile_points")), Points{});
}

TEST_F(ProfileDataTest, CutOutsBelongToTheCamerasInOrder) {
    struct Case {
        const char* what;
        MsgPack rects;
        std::pair<float, float> xs0, xs1;  // first and last raster x per camera
    };
    // left covers columns 10–59 and right covers 100–139.
    const MsgPack left = MsgPack::object{{"x", 10}, {"y", 0}, {"width", 50}, {"height", 80}};
    const MsgPack right = MsgPack::object{{"x", 100}, {"y", 0}, {"width", 40}, {"height", 80}};
    // Rectangles go to the cameras in list order, counting map elements only. A non-map element is
    // skipped, surplus rectangles are ignored, and a camera left without one is uncut over columns
    // 0–159.
    const Case cases[] = {
        {"one rectangle: camera 1 uncut", MsgPack::array{left}, {10, 59}, {0, 159}},
        {"two rectangles", MsgPack::array{left, right}, {10, 59}, {100, 139}},
        {"surplus rectangles ignored", MsgPack::array{right, left, left}, {100, 139}, {10, 59}},
        {"non-map elements skipped", MsgPack::array{5, right}, {100, 139}, {0, 159}},
        {"empty list", MsgPack::array{}, {0, 159}, {0, 159}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        msgp_func::Request request = ProfileRequest(true, true, false, false);
        request["cutOutRects"] = c.rects;
        const Outcome out = Run(request);
        ASSERT_EQ(out.error, "");
        const std::vector<Points> raster = PointListsOf(out.Data().at("raster_points"));
        ASSERT_EQ(raster.size(), 2u);
        for (size_t j = 0; j < 2; ++j) {
            const auto [first, last] = j == 0 ? c.xs0 : c.xs1;
            ASSERT_FALSE(raster[j].empty());
            EXPECT_EQ(raster[j].front().x, first) << j;
            EXPECT_EQ(raster[j].back().x, last) << j;
            // One raster point per column across the range.
            EXPECT_EQ(raster[j].size(), static_cast<size_t>(last - first + 1)) << j;
            // The images go out uncut.
            EXPECT_EQ(out.images[j]->GetOutputMat()->size(), cv::Size(160, 80));
        }
    }
}

TEST_F(ProfileDataTest, FragmentFilterUsesTheSystemSettings) {
    // A long line with a short, distant fragment on camera 0.
    cv::Mat image = Dots({160, 80}, {});
    // Flat lines run at row 30 over columns 0–99 and at row 70 over columns 140–147. The distance
    // between them leaves two fragments, of 100 and 8 points.
    Line({100, 80}, 30, 0, 1).copyTo(image(cv::Rect(0, 0, 100, 80)));
    Line({8, 80}, 70, 0, 1).copyTo(image(cv::Rect(140, 0, 8, 80)));
    system->profile->images = {image, image};
    Points expected = Raster(0);
    ASSERT_EQ(expected.size(), 108u);
    // The system's own fragmentFilter settings, not values from the request, drop the 8-point
    // fragment.
    veredodiz::ApplyFragmentFilter(expected, system->fragmentFilter);
    ASSERT_EQ(expected.size(), 100u);

    msgp_func::Request request = ProfileRequest(false, true, false, false);
    request["fragment_filter"] = true;
    EXPECT_EQ(PointListsOf(Run(request).Data().at("raster_points")), (std::vector<Points>{expected, expected}));
    request["fragment_filter"] = false;
    // With the flag off, the short fragment stays and all 108 points come back.
    EXPECT_EQ(PointListsOf(Run(request).Data().at("raster_points"))[0].size(), 108u);
}

// "smooth" scales the built-in sigma (15) and the gap (5) stays; 0 skips the filter.
TEST_F(ProfileDataTest, SmoothingScalesTheBuiltInSigma) {
    // Built in profile order: camera 0's world points, then camera 1's reversed.
    Points raw = World(0, Raster(0));
    const Points q = World(1, Raster(1));
    raw.insert(raw.end(), q.rbegin(), q.rend());
    // Smooths with {gap, sigma} and appends the closing point, as the profile reply does.
    auto smoothed = [&](float gap, float sigma) {
        Points p = raw;
        veredodiz::ApplySmoothFilter(p, {gap, sigma});
        p.push_back(p.front());
        return p;
    };
    Points closedRaw = raw;
    closedRaw.push_back(raw.front());
    const Points right = smoothed(5, 15);
    // These checks ensure that swapped gap and sigma, an unscaled sigma, or no smoothing would
    // each give a different profile, so the cases below can tell them apart.
    ASSERT_NE(right, smoothed(15, 5));
    ASSERT_NE(right, smoothed(5, 5));
    ASSERT_NE(right, closedRaw);

    struct Case {
        double smooth;
        Points expected;
    };
    // smooth 1 uses sigma 15, 0 returns the raw closed profile, and 0.5 gives sigma 7.5.
    for (const Case& c : {Case{1, right}, Case{0, closedRaw}, Case{0.5, smoothed(5, 7.5f)}}) {
        SCOPED_TRACE(c.smooth);
        msgp_func::Request request = ProfileRequest(false, false, true, false);
        request["smooth"] = c.smooth;
        EXPECT_EQ(PointsOf(Run(request).Data().at("profile_points")), c.expected);
    }
}

// Every failure answers its error text, consumes no pedal press and sends no image.
TEST_F(ProfileDataTest, ErrorsKeepThePedalPress) {
    // smooth scales sigma 15, so 3.01 gives 45.15, above the 45 limit, and −0.5 gives −7.5. These
    // and NaN fail with the smoothing filter's message.
    const std::string sigma = "Sigma must be in range (0.0, 45.0]";
    struct Case {
        const char* what;
        std::function<void(System&, msgp_func::Request&)> setUp;
        std::string error;
    };
    const Case cases[] = {
        {"no controller", [](System& s, auto&) { s.controller->connected = false; }, "Serial Device not Connecte"},
        {"high contrast refused",
         [](System& s, auto&) {
             s.highContrastSupport = true;
             s.script->failures["controller.SetHighContrast"] = [] {
                 throw std::invalid_argument("Unable to change high contrast: not supported");
             };
         },
         "Unable to change high contrast: not supported"},
        {"snap fails",
         [](System& s, auto&) {
             s.script->failures["profile.SnapProfileModels"] = [] {
                 throw std::runtime_error("Grab ContrastImgs over limit 1000ms GrabCount:2");
             };
         },
         "Grab ContrastImgs over limit 1000ms GrabCount:2"},
        {"one camera bound", [](System& s, auto&) { s.profile->images.resize(1); },
         "Profile data needs two profile cameras, the snap gave 1."},
        {"no camera bound", [](System& s, auto&) { s.profile->images.clear(); },
         "Profile data needs two profile cameras, the snap gave 0."},
        {"no calibration", [](System& s, auto&) { s.profile->calibrations.clear(); }, "vector"},
        {"camera 1 not calibrated", [](System& s, auto&) { s.profile->calibrations.resize(1); }, "vector"},
        {"smooth above 3", [](System&, auto& r) { r["smooth"] = 3.01; }, sigma},
        {"smooth below 0", [](System&, auto& r) { r["smooth"] = -0.5; }, sigma},
        {"smooth NaN", [](System&, auto& r) { r["smooth"] = std::numeric_limits<double>::quiet_NaN(); }, sigma},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Reset replaces the rig, and the images and calibrations seeded by the fixture go with
        // it, so they are set again.
        Reset();
        system->profile->images = {Line({160, 80}, 30, 6, 20), Line({160, 80}, 50, 4, 15)};
        system->profile->calibrations = {KnownCamera(0), KnownCamera(100)};
        system->controller->pedal = true;
        msgp_func::Request request = ProfileRequest(true, true, true, true);
        c.setUp(*system, request);
        EXPECT_EQ(Run(request).error, c.error);
        EXPECT_TRUE(system->controller->pedal);
        EXPECT_EQ(system->log->With("controller.GetPedalPushed"), std::vector<std::string>{});
    }
}

// Both workers are awaited; when both fail, worker 0's error is the one reported.
TEST_F(ProfileDataTest, WorkerErrorsFailTheCommandCameraZeroFirst) {
    const cv::Mat good = Line({160, 80}, 30, 6, 20);
    const cv::Mat threeChannels = cv::Mat::zeros(80, 160, CV_8UC3);  // refused by the raster extraction
    const cv::Mat empty;                                             // refused by the blur
    // Captures the extraction's own error text for an image, so the expected message comes from
    // the same code the workers run.
    auto errorOf = [](const cv::Mat& image) {
        try {
            veredodiz::ProfileModel(std::make_shared<devicehub::ImgModel>(std::make_shared<cv::Mat>(image), 0))
                .ExtractRasterPoints(0.5f);
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    ASSERT_NE(errorOf(threeChannels), "");
    ASSERT_NE(errorOf(empty), "");
    // The two texts must differ, or the cases could not show which worker's error was reported.
    ASSERT_NE(errorOf(threeChannels), errorOf(empty));
    struct Case {
        const char* what;
        cv::Mat first, second;
        std::string error;
    };
    // When both workers fail, camera 0's error wins whichever image is which. A single failure is
    // reported whichever worker hit it.
    const Case cases[] = {
        {"both fail", threeChannels, empty, errorOf(threeChannels)},
        {"both fail, other way round", empty, threeChannels, errorOf(empty)},
        {"only worker 1 fails", good, threeChannels, errorOf(threeChannels)},
        {"only worker 0 fails", empty, good, errorOf(empty)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        system->profile->images = {c.first, c.second};
        system->controller->pedal = true;
        EXPECT_EQ(Run(ProfileRequest(false, true, false, false)).error, c.error);
        EXPECT_TRUE(system->controller->pedal);
    }
}

TEST_F(ProfileDataTest, RequiredKeysRefuseTheRequestWhileBuilt) {
    struct Case {
        const char* key;
        std::string error;
    };
    const Case cases[] = {
        {"reqImages", "Missing required bool key: reqImages"},
        {"reqRasterPoints", "Missing required bool key: reqRasterPoints"},
        {"reqProfilePoints", "Missing required bool key: reqProfilePoints"},
        {"reqWorldPoints", "Missing required bool key: reqWorldPoints"},
        {"sensitivity", "Missing required float32 key: sensitivity"},
        {"smooth", "Missing required float32 key: smooth"},
        {"fragment_filter", "Missing required bool key: fragment_filter"},
        {"high_contrast", "Missing required bool key: high_contrast"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        msgp_func::Request request = ProfileRequest(true, true, true, true);
        // The request is a map keyed by MsgPack, so the key is erased by value.
        request.erase(MsgPack(c.key));
        const Outcome out = Run(request);
        EXPECT_FALSE(out.built);
        EXPECT_EQ(out.error, c.error);
    }
    msgp_func::Request request = ProfileRequest(true, true, true, true);
    // A map where a list is expected is refused at build as well.
    request["cutOutRects"] = MsgPack::object{};
    EXPECT_EQ(Run(request).error, "Key 'cutOutRects' is not an arr object.");
    // Nothing cleared the log, so Calls() covers every request above. None of the refusals reached
    // the station.
    EXPECT_EQ(Calls(), std::vector<std::string>{});
}

}  // namespace
