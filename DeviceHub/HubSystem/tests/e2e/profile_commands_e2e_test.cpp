// The profile commands end to end: pin points, calibration and profile data over the loopback link, with
// both emulated profile cameras showing rendered targets and laser lines, and the lasers on the box.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "e2e_support.h"
#include "testsupport/synthetic_images.h"

using e2e::MsgPack;
using testsupport::At;
using testsupport::FakeProtocol;
using testsupport::LineStyle;
using testsupport::Reply;
using testsupport::Request;
using testsupport::StationConfig;
using testsupport::StationHarness;
using namespace std::chrono_literals;

namespace {

// The controller's clock, moved by the test only.
class ManualClock {
public:
    // Rebuilds a steady_clock time point from the stored nanosecond count. The atomic lets the
    // test thread advance the count while the controller reads it without a data race.
    std::chrono::steady_clock::time_point Now() const {
        return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns_.load()));
    }
    // Adds the duration in nanoseconds. The clock moves only when the test calls this.
    void Advance(std::chrono::milliseconds d) { ns_ += std::chrono::nanoseconds(d).count(); }

private:
    // Starts 1000 hours past the clock's epoch, that is 3.6e15 ns, well inside long long range.
    std::atomic<long long> ns_{std::chrono::nanoseconds(1000h).count()};
};

// The lambda captures the shared_ptr, so the clock lives as long as any copy of controllerNow.
// Both profile cameras, indices 0 and 1, are configured.
StationConfig ProfileStation(FakeProtocol protocol, std::shared_ptr<ManualClock> clock) {
    StationConfig config;
    config.box = protocol;
    config.cameras = {testsupport::ProfileCameraSpec(0), testsupport::ProfileCameraSpec(1)};
    config.controllerNow = [clock] { return clock->Now(); };
    return config;
}

// Reads each target row as float x and y on the plane z = 0, then projects the rows through camera
// k's model. The result is the expected pixel of every pin, in the target's row order.
std::vector<cv::Point2d> ProjectedPins(int k) {
    const cv::Mat target = testsupport::PinTarget(k);
    std::vector<cv::Point3d> world;
    for (int i = 0; i < target.rows; ++i) world.emplace_back(target.at<float>(i, 0), target.at<float>(i, 1), 0.0);
    return testsupport::ProfileCamera(k).Project(world);
}

// Noise 2 with a per-camera seed (5 for camera 0, 6 for camera 1), so the two cameras get
// different noise.
cv::Mat PinTargetImage(int k) {
    LineStyle style;
    style.noise = 2;
    style.seed = 5 + k;
    return testsupport::RenderPinTarget(testsupport::ProfileCamera(k), testsupport::PinTarget(k), {},
                                        testsupport::kProfileImageSize, style);
}

// The item's profile across each camera's target plane, in millimetres.
double TrueProfile(double x) { return 50 + 0.1 * x + 8 * std::sin(x / 30); }

// Samples the true profile from -5 to 245 mm in 0.05 mm steps, about 5000 points on the plane z =
// 0. It projects them through camera k and draws them as one polyline with noise 3.
cv::Mat LaserImage(int k) {
    std::vector<cv::Point3d> world;
    for (double x = -5; x <= 245; x += 0.05) world.emplace_back(x, TrueProfile(x), 0);
    LineStyle style;
    style.noise = 3;
    style.seed = 21 + k;
    return testsupport::RenderPolylines(testsupport::kProfileImageSize, {testsupport::ProfileCamera(k).Project(world)},
                                        style);
}

// One flag switches all four requested outputs together. Sensitivity, smoothing and both filters
// stay fixed.
MsgPack ProfileRequest(bool everything) {
    return Request("get_profile_data", {{"reqImages", everything},
                                        {"reqRasterPoints", everything},
                                        {"reqProfilePoints", everything},
                                        {"reqWorldPoints", everything},
                                        {"sensitivity", 0.5f},
                                        {"smooth", 0.0f},
                                        {"fragment_filter", false},
                                        {"high_contrast", false}});
}

// A first-version box gets two short tokens per switch. A second-version box gets one LASER
// command each for index 0 and 1, for example "LASER INDEX=0 STATUS=1;LASER INDEX=1 STATUS=1;"
// when switching on.
std::string LaserBytes(FakeProtocol protocol, bool on) {
    if (protocol == FakeProtocol::V1) return on ? "01;11;" : "00;10;";
    const std::string flag = on ? "1" : "0";
    return "LASER INDEX=0 STATUS=" + flag + ";LASER INDEX=1 STATUS=" + flag + ";";
}

class ProfileCommands : public ::testing::Test {
protected:
    // Every test starts only after the box and both profile cameras report connected.
    void SetUp() override {
        ASSERT_TRUE(station.WaitConnected("Control"));
        ASSERT_TRUE(station.WaitConnected("ProfiCams"));
    }
    // Translates camera index 0 or 1 into the harness's emulated camera id and queues one frame
    // with the given number.
    void Queue(int camera, const cv::Mat& image, int frame) {
        e2e::QueueFrames(station, station.CameraIds()[static_cast<std::size_t>(camera)], {e2e::Frame(image, frame)});
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // Declared after clock on purpose: members initialize in declaration order, and this
    // initializer reads clock.
    StationHarness station{ProfileStation(FakeProtocol::V4, clock)};
};

TEST_F(ProfileCommands, PinPointsCalibrateTheCamerasAndProfilesComeOutInMillimetres) {
    // get_pin_points, camera by camera, with the lasers switched on for each.
    MsgPack::array pins;
    for (const int k : {0, 1}) {
        SCOPED_TRACE(::testing::Message() << "camera " << k);
        const cv::Mat target = PinTargetImage(k);
        Queue(k, target, 1);
        // The box's byte count before the call, so only the bytes this command sent are compared.
        const std::size_t from = station.Box().Received().size();
        const Reply reply = station.Call(Request("get_pin_points", {{"camI", k}, {"high_contrast", false}}));
        ASSERT_EQ(reply.Result(), "");
        const std::string on = LaserBytes(FakeProtocol::V4, true);
        // get_pin_points must switch both lasers on, and those bytes must be the next ones on the
        // line.
        EXPECT_EQ(e2e::BoxBytesAfter(station, from, on.size()), on);
        ASSERT_EQ(reply.images.size(), 1U);
        EXPECT_TRUE(e2e::SameImage(reply.images[0], target));
        EXPECT_TRUE(At(reply.Data(), "pedal").is_bool());

        const auto found = e2e::ToPoints(At(reply.Data(), "pin_points"));
        const auto expected = ProjectedPins(k);
        // Nine pins are expected, each within 0.5 px of its projection, matched in the target's
        // row order.
        ASSERT_EQ(found.size(), 9U);
        for (std::size_t i = 0; i < found.size(); ++i) {
            EXPECT_LE(cv::norm(cv::Point2d(found[i]) - expected[i]), 0.5) << "pin " << i + 1;
        }
        // The found points go back in the form the frontend sends: one array per camera, camera 0
        // first.
        pins.push_back(e2e::PointsMsg(found));
    }

    const Reply calibrated = station.Call(Request("set_calibration", {{"pin_points", pins}}));
    ASSERT_EQ(calibrated.Result(), "");
    EXPECT_TRUE(calibrated.images.empty());

    // get_profile_data over a laser line of a known profile in front of each camera.
    const cv::Mat lines[2] = {LaserImage(0), LaserImage(1)};
    Queue(0, lines[0], 2);
    Queue(1, lines[1], 2);
    const Reply profile = station.Call(ProfileRequest(true));
    ASSERT_EQ(profile.Result(), "");
    ASSERT_EQ(profile.images.size(), 2U);
    EXPECT_TRUE(e2e::SameImage(profile.images[0], lines[0]));  // camera order
    EXPECT_TRUE(e2e::SameImage(profile.images[1], lines[1]));

    const MsgPack& data = profile.Data();
    // One world-point list and one raster-point list per camera.
    ASSERT_EQ(At(data, "world_points").array_items().size(), 2U);
    ASSERT_EQ(At(data, "raster_points").array_items().size(), 2U);
    std::vector<cv::Point2f> world[2];
    for (const int k : {0, 1}) {
        SCOPED_TRACE(::testing::Message() << "camera " << k);
        world[k] = e2e::ToPoints(At(data, "world_points").array_items()[static_cast<std::size_t>(k)]);
        const auto raster = e2e::ToPoints(At(data, "raster_points").array_items()[static_cast<std::size_t>(k)]);
        // More than 1000 points per camera, with one raster point for each world point.
        ASSERT_GT(world[k].size(), 1000U);
        EXPECT_EQ(world[k].size(), raster.size());
        double worst = 0;
        for (const auto& p : world[k]) worst = std::max(worst, std::abs(p.y - TrueProfile(p.x)));
        EXPECT_LT(worst, 0.3);  // the vertical distance bounds the distance to the profile
    }
    const auto closed = e2e::ToPoints(At(data, "profile_points"));
    // The closed outline is camera 0's points, then camera 1's points in reverse order, then the
    // first point again. Its length is therefore n0 + n1 + 1.
    ASSERT_EQ(closed.size(), world[0].size() + world[1].size() + 1);
    EXPECT_EQ(closed.front(), world[0].front());
    EXPECT_EQ(closed[world[0].size()], world[1].back());  // the second camera's points run backwards
    EXPECT_EQ(closed.back(), closed.front());
}

// With every output switched off, the data must be exactly {"pedal": false} and no image records
// may be sent.
TEST_F(ProfileCommands, NothingRequestedGivesThePedalAlone) {
    const cv::Mat dark = cv::Mat::zeros(testsupport::kProfileImageSize, CV_8UC1);
    Queue(0, dark, 1);
    Queue(1, dark, 1);
    const Reply reply = station.Call(ProfileRequest(false));
    ASSERT_EQ(reply.Result(), "");
    EXPECT_EQ(reply.Data(), MsgPack(MsgPack::object{{"pedal", false}}));
    EXPECT_TRUE(reply.images.empty());
}

// World points requested without a prior set_calibration must fail with result "vector". The reply
// then has no data key.
TEST_F(ProfileCommands, UncalibratedWorldPointsFailWithVector) {
    const cv::Mat dark = cv::Mat::zeros(testsupport::kProfileImageSize, CV_8UC1);
    Queue(0, dark, 1);
    Queue(1, dark, 1);
    const Reply reply = station.Call(ProfileRequest(true));
    EXPECT_EQ(reply.Result(), "vector");
    EXPECT_EQ(reply.Keys(), (std::vector<std::string>{"msg", "result"}));
}

// The lasers go off 2000 ms after the last switch-on, in the controller's cycle.
class LaserAutoOff : public ::testing::TestWithParam<FakeProtocol> {};

// Traced: switch-on at t0, then again at t0 + 1500. At t0 + 3499 nothing new may arrive. At t0 +
// 3500, which is 2000 ms after the second switch-on, the off bytes must follow. A timer counted
// from the first switch-on would already have sent them at the 1999 ms step.
TEST_P(LaserAutoOff, TwoThousandMillisecondsAfterTheLastSwitchOn) {
    auto clock = std::make_shared<ManualClock>();
    StationHarness station(ProfileStation(GetParam(), clock));
    ASSERT_TRUE(station.WaitConnected("Control"));
    ASSERT_TRUE(station.WaitConnected("ProfiCams"));
    const cv::Mat dark = cv::Mat::zeros(testsupport::kProfileImageSize, CV_8UC1);
    // Queues dark frames on both cameras and requests nothing. Only the start of the following
    // bytes is compared, so later bytes cannot spoil the check.
    const auto profileOnce = [&] {
        for (const int k : {0, 1}) e2e::QueueFrames(station, station.CameraIds()[k], {e2e::Frame(dark, 1)});
        const std::size_t from = station.Box().Received().size();
        EXPECT_EQ(station.Call(ProfileRequest(false)).Result(), "");
        const std::string on = LaserBytes(GetParam(), true);
        EXPECT_EQ(e2e::BoxBytesAfter(station, from, on.size()).substr(0, on.size()), on);
    };

    profileOnce();
    clock->Advance(1500ms);
    // Lets the controller run at least one full pass with the new clock value before the next
    // step.
    e2e::HubBarrier(station);
    profileOnce();  // switched on again: the 2000 ms start over
    const std::size_t quiet = station.Box().Received().size();
    clock->Advance(1999ms);
    e2e::HubBarrier(station);
    // No byte may have arrived after 1999 ms.
    EXPECT_EQ(station.Box().Received().size(), quiet);
    clock->Advance(1ms);
    const std::string off = LaserBytes(GetParam(), false);
    // No barrier is needed here because BoxBytesAfter waits until the off bytes arrive.
    EXPECT_EQ(e2e::BoxBytesAfter(station, quiet, off.size()), off);
}

// Names the instances V1 and V4.
INSTANTIATE_TEST_SUITE_P(BothVersions, LaserAutoOff, ::testing::Values(FakeProtocol::V1, FakeProtocol::V4),
                         [](const auto& info) { return info.param == FakeProtocol::V1 ? "V1" : "V4"; });

// No box is configured and no frames are queued. Both commands must return this exact result text,
// and get_pin_points is sent without camI.
TEST(ProfileWithoutBox, FailsBeforeTheSnapWithTheLasersError) {
    StationConfig config;
    config.cameras = {testsupport::ProfileCameraSpec(0), testsupport::ProfileCameraSpec(1)};
    StationHarness station(config);
    ASSERT_TRUE(station.WaitConnected("ProfiCams"));
    EXPECT_EQ(station.Call(ProfileRequest(true)).Result(), "Serial Device not Connecte");
    EXPECT_EQ(station.Call(Request("get_pin_points", {{"high_contrast", false}})).Result(),
              "Serial Device not Connecte");
}

}  // namespace
