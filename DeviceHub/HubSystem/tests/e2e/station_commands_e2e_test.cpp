// The station commands end to end: requests over the loopback link, the real hub and devices, the box's
// bytes, the emulated colour camera and the photo simulation.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include <opencv2/imgcodecs.hpp>

#include "e2e_support.h"
#include "hubsystem/qor_system/databank.h"
#include "testsupport/synthetic_photo.h"

namespace fs = std::filesystem;
using e2e::MsgPack;
using testsupport::At;
using testsupport::EventFields;
using testsupport::FakeProtocol;
using testsupport::Reply;
using testsupport::Request;
using testsupport::StationConfig;
using testsupport::StationHarness;
using namespace std::chrono_literals;

namespace {

// An error reply carries only these two keys, with no data.
const std::vector<std::string> kErrorKeys{"msg", "result"};

// Waits through the harness for an event equal to the wanted one in every field.
bool HasEvent(StationHarness& station, const EventFields& wanted) {
    return station.WaitForEvent([&](const EventFields& e) { return e == wanted; });
}

// Writes a PNG under dataDir/PhotoCam, creating the folder first. Compression level 1 only affects
// speed. The ASSERT ends just this helper on failure.
void WritePhoto(const std::string& dataDir, const std::string& name, const cv::Mat& image) {
    fs::create_directories(fs::path(dataDir) / "PhotoCam");
    ASSERT_TRUE(cv::imwrite((fs::path(dataDir) / "PhotoCam" / name).string(), image, {cv::IMWRITE_PNG_COMPRESSION, 1}));
}

// The photo bank's index of a file, as the console's list would offer it.
int PhotoIndex(const std::string& dataDir, const std::string& name) {
    // Builds the same bank the photo simulation uses over dataDir and returns the file's position
    // in its name list. It returns -1 when the file is not there.
    databank::CamDataBank bank("PhotoCam", ".png", dataDir);
    for (std::size_t i = 0; i < bank.names.size(); ++i) {
        if (bank.names[i] == name) return static_cast<int>(i);
    }
    return -1;
}

// ---------------------------------------------------------------------------------------------------
// set_lamp and set_ringlight: the bytes on the box, for both protocol versions.

struct SwitchCase {
    const char* name;
    MsgPack request;
    // Compared against the box's bytes only when it is not empty.
    std::string v1;  // bytes for a first-version box; empty: refused with an error, nothing sent
    std::string v4;  // the same for a second-version box
};

class SwitchCommands : public ::testing::TestWithParam<FakeProtocol> {};

// When a case expects bytes, they must be the next ones on the line. For a refused case, a
// lamp-off probe follows, and the first bytes after the case must be the probe's. That proves the
// refused command sent nothing.
TEST_P(SwitchCommands, SendTheVersionsBytesOrNothing) {
    StationConfig config;
    config.box = GetParam();
    StationHarness station(config);
    ASSERT_TRUE(station.WaitConnected("Control"));
    const bool v1 = GetParam() == FakeProtocol::V1;

    // From the table: a numeric state gives the off bytes, 6.0 is taken as segment 6, a missing
    // ring_light gives segment 0, and segments 7 and -1 are refused on both versions. A
    // first-version box refuses every ring request.
    const SwitchCase cases[] = {
        {"lamp on", Request("set_lamp", {{"state", true}}), "21;", "LIGHT INDEX=0 STATUS=1;"},
        {"lamp off", Request("set_lamp", {{"state", false}}), "20;", "LIGHT INDEX=0 STATUS=0;"},
        {"lamp, state a number", Request("set_lamp", {{"state", 1}}), "20;", "LIGHT INDEX=0 STATUS=0;"},
        {"ring segment 4", Request("set_ringlight", {{"ring_light", 4}}), "", "PSLIGHT INDEX=4;"},
        {"ring segment 6", Request("set_ringlight", {{"ring_light", 6.0}}), "", "PSLIGHT INDEX=6;"},
        {"ring off by default", Request("set_ringlight"), "", "PSLIGHT INDEX=0;"},
        {"ring segment 7", Request("set_ringlight", {{"ring_light", 7}}), "", ""},
        {"ring segment -1", Request("set_ringlight", {{"ring_light", -1}}), "", ""},
    };
    // The probe's bytes: a lamp-off command in this box's version.
    const std::string probeBytes = v1 ? "20;" : "LIGHT INDEX=0 STATUS=0;";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t from = station.Box().Received().size();
        const std::string& expected = v1 ? c.v1 : c.v4;
        const Reply reply = station.Call(c.request);
        EXPECT_TRUE(reply.images.empty());
        if (!expected.empty()) {
            EXPECT_EQ(reply.Result(), "");
            EXPECT_EQ(reply.Keys(), (std::vector<std::string>{"data", "msg", "result"}));
            EXPECT_EQ(e2e::BoxBytesAfter(station, from, expected.size()), expected);
            continue;
        }
        EXPECT_EQ(reply.Keys(), kErrorKeys);
        EXPECT_NE(reply.Result(), "");
        const int segment = At(c.request, "ring_light").int32_value();
        // Only on a first-version box, and only for a ring request with a segment from 0 to 6, is
        // the exact refusal text required. For other refusals the text is left unchecked.
        if (v1 && At(c.request, "msg").string_value() == "set_ringlight" && segment >= 0 && segment <= 6) {
            EXPECT_EQ(reply.Result(), "RingLight not supported");
        }
        // Nothing went out: the next bytes on the line are the probe's.
        ASSERT_EQ(station.Call(Request("set_lamp", {{"state", false}})).Result(), "");
        EXPECT_EQ(e2e::BoxBytesAfter(station, from, probeBytes.size()), probeBytes);
    }
    // Lamp on and lamp off must each have been logged at least once as an Info event from SetLamp.
    EXPECT_TRUE(HasEvent(station, {modcontrol::EventMsgType::Info, "SetLamp", "State : ON", ""}));
    EXPECT_TRUE(HasEvent(station, {modcontrol::EventMsgType::Info, "SetLamp", "State : OFF", ""}));
}

INSTANTIATE_TEST_SUITE_P(BothVersions, SwitchCommands, ::testing::Values(FakeProtocol::V1, FakeProtocol::V4),
                         [](const auto& info) { return info.param == FakeProtocol::V1 ? "V1" : "V4"; });

// ---------------------------------------------------------------------------------------------------
// get_photo_data in the photo simulation at the photo camera's full size.

const cv::Size kPhotoSize(2592, 1944);
// The exact centre of the 2592 x 1944 photo.
const cv::Point2d kPhotoCentre(1296, 972);
// BGR colours of the drawn item and the background.
const cv::Vec3b kItem(160, 180, 200);
const cv::Vec3b kBackground(30, 30, 30);

// Outer and inner radii are in pixels of the full-size photo. An inner radius of 0 draws a plain
// disc with no hole.
struct Scene {
    const char* file;
    double outer;
    double inner;
};
const Scene kDisc{"disc.png", 700, 0};
const Scene kRing{"ring.png", 800, 350};

// Returns 0 for an empty contour instead of passing no points to cv::contourArea.
double Area(const MsgPack& contour) {
    std::vector<cv::Point2f> points = e2e::ToPoints(contour);
    return points.empty() ? 0.0 : cv::contourArea(points);
}

// The threshold stays fixed. One flag requests both contours, and colour correction is off unless
// asked for.
MsgPack PhotoRequest(int factor, bool contours, bool colorCorrection = false) {
    return Request("get_photo_data", {{"decimateFactor", factor},
                                      {"threshold", 0.5f},
                                      {"reqNestedContour", contours},
                                      {"reqItemContour", contours},
                                      {"colorCorrection", colorCorrection}});
}

class PhotoData : public ::testing::Test {
protected:
    static StationConfig Config() {
        StationConfig config;
        config.box = FakeProtocol::V4;  // the pedal is read from the box
        // Writes both scenes into the harness's data directory, the one PhotoIndex later searches.
        config.prepareData = [](const std::string& dir) {
            for (const Scene& s : {kDisc, kRing}) {
                WritePhoto(dir, s.file, synthetic::RenderRing(kPhotoSize, kPhotoCentre, s.outer, s.inner, kItem,
                                                              kBackground));
            }
        };
        return config;
    }
    void SetUp() override {
        ASSERT_TRUE(station.WaitConnected("Control"));
    }
    void Show(const Scene& scene) {
        // Points the photo simulation at the scene's file. std::nullopt means the harness reported
        // no error.
        ASSERT_EQ(station.SetPhotoSimulation(true, PhotoIndex(station.DataDir(), scene.file)), std::nullopt);
    }

    StationHarness station{Config()};
};

// The image is the photo divided by the factor: 1296 x 972 at factor 2. The areas shrink by factor
// squared, so the disc's expected area at factor 2 is pi * 700^2 / 4, held to 1 percent.
TEST_F(PhotoData, ContourAreasMatchTheDrawnShapesAtBothFactors) {
    for (const Scene& scene : {kDisc, kRing}) {
        Show(scene);
        for (const int factor : {1, 2}) {
            SCOPED_TRACE(::testing::Message() << scene.file << " factor " << factor);
            const Reply reply = station.Call(PhotoRequest(factor, true));
            ASSERT_EQ(reply.Result(), "");
            // The reply header announces one image record.
            EXPECT_EQ(reply["img"].int32_value(), 1);
            ASSERT_EQ(reply.images.size(), 1U);
            const auto& image = reply.images[0];
            EXPECT_EQ(image.columns, static_cast<std::uint32_t>(kPhotoSize.width / factor));
            EXPECT_EQ(image.rows, static_cast<std::uint32_t>(kPhotoSize.height / factor));
            EXPECT_EQ(image.channels, 3);
            EXPECT_EQ(image.bytesPerValue, 1);

            const MsgPack& data = reply.Data();
            const double scale = 1.0 / (factor * factor);
            EXPECT_NEAR(Area(At(data, "contour")) / (CV_PI * scene.outer * scene.outer * scale), 1.0, 0.01);
            if (scene.inner > 0) {
                EXPECT_NEAR(Area(At(data, "nestedContour")) / (CV_PI * scene.inner * scene.inner * scale), 1.0, 0.01);
            } else {
                // A disc has no hole, but nestedContour must still be present as an empty array.
                EXPECT_TRUE(At(data, "nestedContour").is_array());
                EXPECT_TRUE(At(data, "nestedContour").array_items().empty());
            }
            const auto& first = At(data, "contour").array_items().at(0);
            // Contour coordinates must be sent as 32-bit floats.
            EXPECT_EQ(At(first, "x").type(), MsgPack::FLOAT32);
            EXPECT_TRUE(At(data, "pedal").is_bool());
        }
    }
}

// Correction must be refused with only the error keys until a gain and offset per channel are set.
// After that, the photo comes back corrected, and a request without the flag comes back as taken.
TEST_F(PhotoData, ColourCorrectionIsRefusedUntilACalibrationIsSet) {
    Show(kDisc);
    const Reply refused = station.Call(PhotoRequest(1, false, true));
    EXPECT_EQ(refused.Result(), "PhotoCam is not calibrated");
    EXPECT_EQ(refused.Keys(), kErrorKeys);
    EXPECT_TRUE(refused.images.empty());

    const Reply set = station.Call(Request(
        "set_color_calibration",
        {{"gain", MsgPack::array{0.5, 1, 2.0f}}, {"offset", MsgPack::array{0, 10, 0}}}));
    ASSERT_EQ(set.Result(), "");
    EXPECT_TRUE(set.images.empty());

    const Reply corrected = station.Call(PhotoRequest(1, false, true));
    ASSERT_EQ(corrected.Result(), "");
    ASSERT_EQ(corrected.images.size(), 1U);
    const cv::Mat image = corrected.images[0].View(CV_8U);
    EXPECT_EQ(image.at<cv::Vec3b>(972, 1296), cv::Vec3b(80, 190, 255));  // 160 / 2, 180 + 10, 200 * 2 clipped
    // The background 30 in every channel becomes 30 * 0.5 = 15, 30 + 10 = 40 and 30 * 2 = 60.
    EXPECT_EQ(image.at<cv::Vec3b>(0, 0), cv::Vec3b(15, 40, 60));
    // Without the flag the photo comes as taken.
    const Reply plain = station.Call(PhotoRequest(1, false, false));
    ASSERT_EQ(plain.images.size(), 1U);
    EXPECT_EQ(plain.images[0].View(CV_8U).at<cv::Vec3b>(0, 0), kBackground);
}

// A pedal press from the box is reported true exactly once, then false again. The barrier lets the
// hub handle the box's event before the next request.
TEST_F(PhotoData, ThePedalIsReportedOnce) {
    Show(kDisc);
    EXPECT_FALSE(At(station.Call(PhotoRequest(2, false)).Data(), "pedal").bool_value());
    station.Box().Send("EVENT PEDAL;");
    e2e::HubBarrier(station);
    const Reply pressed = station.Call(PhotoRequest(2, false));
    // Without contours requested, the data holds only the pedal.
    EXPECT_EQ(pressed.Data().object_items().size(), 1U);  // only "pedal" without contours
    EXPECT_TRUE(At(pressed.Data(), "pedal").bool_value());
    EXPECT_FALSE(At(station.Call(PhotoRequest(2, false)).Data(), "pedal").bool_value());
}

// No box, with the photo simulation on. The request must end with result "Serial Device not
// Connected" and only the error keys.
TEST(PhotoDataWithoutBox, FailsAfterTheImageWork) {
    StationConfig config;
    config.prepareData = [](const std::string& dir) {
        WritePhoto(dir, "small.png", cv::Mat(40, 60, CV_8UC3, cv::Scalar(kBackground)));
    };
    StationHarness station(config);
    ASSERT_EQ(station.SetPhotoSimulation(true, 0), std::nullopt);
    const Reply reply = station.Call(PhotoRequest(1, false));
    EXPECT_EQ(reply.Result(), "Serial Device not Connected");
    EXPECT_EQ(reply.Keys(), kErrorKeys);
}

// ---------------------------------------------------------------------------------------------------
// get_photometric_data on the emulated colour camera and a second-version box.

const cv::Size kDomeSize(640, 520);
const cv::Point2d kDomeCentre(320, 260);
// In pixels, centred in the 640 x 520 image.
const double kDomeRadius = 240;
// Where the normals are held to 3 degrees: the dome's top. Clipping each image to the lightness average
// flattens the shading away from the top (about 3 degrees off at 8 degrees of slope, 4 at 15).
const double kTopSlopeDeg = 6;

class PhotometricData : public ::testing::Test {
protected:
    static StationConfig Config() {
        StationConfig config;
        config.box = FakeProtocol::V4;
        config.cameras = {testsupport::PhotoCameraSpec()};
        return config;
    }
    // Renders six frames of a lit hemisphere, one per ring-light segment, at brightness 230. The
    // six are checked before any test uses them.
    void SetUp() override {
        ASSERT_TRUE(station.WaitConnected("Control"));
        ASSERT_TRUE(station.WaitConnected("PhotoCam"));
        frames = synthetic::RenderLambertian(kDomeSize, synthetic::Hemisphere(kDomeCentre, kDomeRadius),
                                             synthetic::RingLights(), 230.0);
        ASSERT_EQ(frames.size(), 6U);
    }
    // Queues the first `count` frames, numbered from 1.
    void Queue(std::size_t count) {
        std::vector<pylon_emu::GrabOutcome> outcomes;
        // Frame numbers start at 1, in segment order.
        for (std::size_t i = 0; i < count; ++i) outcomes.push_back(e2e::Frame(frames[i], static_cast<int>(i) + 1));
        e2e::QueueFrames(station, station.CameraIds()[0], std::move(outcomes));
    }
    // Builds the expected ring commands in the given order, for example "PSLIGHT INDEX=1;" for
    // segment 1.
    static std::string RingBytes(std::initializer_list<int> segments) {
        std::string out;
        for (int s : segments) out += "PSLIGHT INDEX=" + std::to_string(s) + ";";
        return out;
    }

    StationHarness station{Config()};
    std::vector<cv::Mat> frames;
};

// With base images, 9 records are expected (6 frames plus 3 computed images); without them, 3. In
// both cases the ring runs through segments 1 to 6 and then 0, and the data object is empty.
TEST_F(PhotometricData, SixSegmentsGiveNormalsOfTheDome) {
    struct Case {
        bool base;
        std::size_t records;
    };
    for (const Case c : {Case{true, 9}, Case{false, 3}}) {
        SCOPED_TRACE(c.base ? "with base images" : "without base images");
        Queue(6);
        const std::size_t from = station.Box().Received().size();
        const Reply reply = station.Call(Request("get_photometric_data", {{"reqBaseImages", c.base}}));
        ASSERT_EQ(reply.Result(), "");
        EXPECT_EQ(reply["img"].int32_value(), static_cast<int>(c.records));
        ASSERT_EQ(reply.images.size(), c.records);
        EXPECT_TRUE(reply.Data().object_items().empty());
        const std::string ring = RingBytes({1, 2, 3, 4, 5, 6, 0});
        EXPECT_EQ(e2e::BoxBytesAfter(station, from, ring.size()), ring);

        // The computed images follow the base images, so their first index equals the number of
        // base images.
        const std::size_t computed = c.records - 3;
        for (std::size_t i = 0; i < computed; ++i) {
            EXPECT_TRUE(e2e::SameImage(reply.images[i], frames[i])) << "base image " << i + 1;
        }
        const auto& lightness = reply.images[computed];
        const auto& normals = reply.images[computed + 1];
        const auto& height = reply.images[computed + 2];
        // Packs channels and bytes per value into one number: 31 is three channels of 1 byte, 34
        // three channels of 4 bytes, 14 one channel of 4 bytes.
        const auto kind = [](const testsupport::RawImage& r) { return r.channels * 10 + r.bytesPerValue; };
        EXPECT_EQ(kind(lightness), 31);  // three channels of bytes
        EXPECT_EQ(kind(normals), 34);    // three channels of floats
        EXPECT_EQ(kind(height), 14);     // one channel of floats
        EXPECT_EQ(normals.columns, static_cast<std::uint32_t>(kDomeSize.width));
        EXPECT_EQ(normals.rows, static_cast<std::uint32_t>(kDomeSize.height));

        const cv::Mat n = normals.View(CV_32F);
        const auto truth = synthetic::Hemisphere(kDomeCentre, kDomeRadius);
        int checked = 0;
        double worst = 0;
        for (int y = 0; y < kDomeSize.height; ++y) {
            for (int x = 0; x < kDomeSize.width; ++x) {
                const cv::Vec3d t = truth(x, y);
                // Only pixels whose true normal has z of at least cos 6 degrees (about 0.9945) are
                // checked.
                if (t[2] < std::cos(kTopSlopeDeg * CV_PI / 180.0)) continue;
                const cv::Vec3f got = n.at<cv::Vec3f>(y, x);
                // The angle between the true unit normal and the normalized result. Capping the
                // cosine at 1 keeps acos defined when rounding pushes it just above 1.
                const double cosine = std::min(1.0, t.dot(cv::Vec3d(got[0], got[1], got[2])) / cv::norm(got));
                worst = std::max(worst, std::acos(cosine) * 180.0 / CV_PI);
                ++checked;
            }
        }
        EXPECT_GT(checked, 1000);
        EXPECT_LT(worst, 3.0);
        double lo = 0, hi = 0;
        cv::minMaxLoc(height.View(CV_32F), &lo, &hi);
        // Height must span exactly 0 to 1.
        EXPECT_NEAR(lo, 0.0, 1e-6);
        EXPECT_NEAR(hi, 1.0, 1e-6);
    }
}

// With two frames queued, the third snap fails. The ring must have gone through segments 1 to 3
// and then 0, and the reply must carry only the error keys.
TEST_F(PhotometricData, ASnapFailingAtSegmentThreeSwitchesTheRingOff) {
    Queue(2);  // the third snap finds no frame
    const std::size_t from = station.Box().Received().size();
    const Reply reply = station.Call(Request("get_photometric_data", {{"reqBaseImages", true}}));
    EXPECT_EQ(reply.Result(), "Too many grab attempts");
    EXPECT_EQ(reply.Keys(), kErrorKeys);
    EXPECT_TRUE(reply.images.empty());
    const std::string ring = RingBytes({1, 2, 3, 0});
    EXPECT_EQ(e2e::BoxBytesAfter(station, from, ring.size()), ring);
    // Nothing more: the next bytes belong to the next command.
    ASSERT_EQ(station.Call(Request("set_ringlight", {{"ring_light", 5}})).Result(), "");
    // 16 is the length of "PSLIGHT INDEX=5;", so the line must hold the failed command's bytes
    // followed directly by the next command's.
    EXPECT_EQ(e2e::BoxBytesAfter(station, from, ring.size() + 16), ring + "PSLIGHT INDEX=5;");
}

// ---------------------------------------------------------------------------------------------------
// get_color_calibration on a chart with a known colour cast, in the photo simulation.

const cv::Vec3d kCast(0.8 * 0.8, 1.0 * 0.8, 1.2 * 0.8);

// The chart carries a cast of 0.64, 0.8 and 0.96 per channel. Each gain times its cast must be 1
// within 0.02, with zero offsets and 24 patches. A scene without a chart must give only valid
// false and return its photo unchanged.
TEST(ColorCalibration, GainsInvertTheCastAndNoChartIsNoCalibration) {
    cv::Mat chart, plain;
    StationConfig config;
    config.prepareData = [&](const std::string& dir) {
        synthetic::ChartScene scene;
        scene.cast = kCast;
        scene.noiseSigma = 2.0;
        chart = synthetic::RenderColorChart(scene);
        // Nothing as dark as a chart's card: the detector takes any dark region for the card.
        plain = synthetic::RenderRing({800, 600}, {400, 300}, 200, 0, kItem, cv::Vec3b(210, 210, 210));
        WritePhoto(dir, "chart.png", chart);
        WritePhoto(dir, "plain.png", plain);
    };
    StationHarness station(config);

    ASSERT_EQ(station.SetPhotoSimulation(true, PhotoIndex(station.DataDir(), "chart.png")), std::nullopt);
    const Reply found = station.Call(Request("get_color_calibration"));
    ASSERT_EQ(found.Result(), "");
    EXPECT_TRUE(At(found.Data(), "valid").bool_value());
    const MsgPack& calibration = At(found.Data(), "calibration");
    ASSERT_TRUE(calibration.is_object());
    ASSERT_EQ(At(calibration, "gain").array_items().size(), 3U);
    for (int ch = 0; ch < 3; ++ch) {
        const MsgPack& gain = At(calibration, "gain").array_items()[ch];
        EXPECT_EQ(gain.type(), MsgPack::FLOAT64);
        // Gains must be sent as 64-bit floats.
        EXPECT_NEAR(gain.float64_value() * kCast[ch], 1.0, 0.02) << "channel " << ch;
        EXPECT_EQ(At(calibration, "offset").array_items().at(ch).float64_value(), 0.0);
    }
    EXPECT_EQ(At(calibration, "measuredPatchColors").array_items().size(), 24U);
    EXPECT_EQ(At(calibration, "referencePatchColors").array_items().size(), 24U);
    ASSERT_EQ(found.images.size(), 1U);
    // The returned image must differ from the chart because a grid is drawn on it, but it keeps
    // the chart's width.
    EXPECT_FALSE(e2e::SameImage(found.images[0], chart));  // the grid is drawn on it
    EXPECT_EQ(found.images[0].columns, static_cast<std::uint32_t>(chart.cols));

    ASSERT_EQ(station.SetPhotoSimulation(true, PhotoIndex(station.DataDir(), "plain.png")), std::nullopt);
    const Reply none = station.Call(Request("get_color_calibration"));
    ASSERT_EQ(none.Result(), "");
    EXPECT_FALSE(At(none.Data(), "valid").bool_value());
    EXPECT_EQ(none.Data().object_items().size(), 1U);
    ASSERT_EQ(none.images.size(), 1U);
    EXPECT_TRUE(e2e::SameImage(none.images[0], plain));
}

// ---------------------------------------------------------------------------------------------------
// get_status and get_device_info.

bool StatusReport(StationHarness& station, const std::string& report) {
    // True once an Info event from GetStatus with exactly this report text arrives.
    return station.WaitForEvent([&](const EventFields& e) {
        return e.type == modcontrol::EventMsgType::Info && e.source == "GetStatus" && e.message == report;
    });
}

// Photo, profile and controller are all simulated, so each status flag must be true. Two 16 x 12
// images give the profile simulation a set to show.
TEST(Status, EverythingSimulated) {
    StationConfig config;
    config.prepareData = [](const std::string& dir) {
        WritePhoto(dir, "grey.png", cv::Mat(8, 8, CV_8UC3, cv::Scalar(kBackground)));
        fs::create_directories(fs::path(dir) / "ProfileCams" / "set");
        for (int i = 0; i < 2; ++i) {
            cv::imwrite((fs::path(dir) / "ProfileCams" / "set" / (std::to_string(i) + ".png")).string(),
                        cv::Mat(12, 16, CV_8UC1, cv::Scalar(0)));
        }
    };
    StationHarness station(config);
    ASSERT_EQ(station.SetPhotoSimulation(true, 0), std::nullopt);
    ASSERT_EQ(station.SetProfileSimulation(true, 0), std::nullopt);
    ASSERT_EQ(station.SetControllerSimulation(true), std::nullopt);
    const Reply reply = station.Call(Request("get_status"));
    ASSERT_EQ(reply.Result(), "");
    const MsgPack expected(MsgPack::object{{"controller", true}, {"photo", true}, {"profile", true}});
    EXPECT_EQ(reply.Data(), expected);
    EXPECT_TRUE(StatusReport(station, "PhotoCam:|0ProfCam0:0|163ProfCam1:0|163|111"));
}

// With only the photo camera present, controller and profile must be reported false.
TEST(Status, OnlyThePhotoCameraConnected) {
    StationConfig config;
    config.cameras = {testsupport::PhotoCameraSpec()};
    StationHarness station(config);
    ASSERT_TRUE(station.WaitConnected("PhotoCam"));
    const Reply reply = station.Call(Request("get_status"));
    ASSERT_EQ(reply.Result(), "");
    const MsgPack expected(MsgPack::object{{"controller", false}, {"photo", true}, {"profile", false}});
    EXPECT_EQ(reply.Data(), expected);
    EXPECT_TRUE(StatusReport(station, "PhotoCam:21000001|400|100"));  // limit 400000000 / 1000000
}

// Renders a value only for the failure message. Types not handled here print "?", and object
// entries keep a trailing comma.
std::string Describe(const MsgPack& v) {
    switch (v.type()) {
        case MsgPack::OBJECT: {
            std::string out = "{";
            for (const auto& [k, x] : v.object_items()) out += k.string_value() + ": " + Describe(x) + ", ";
            return out + "}";
        }
        case MsgPack::STRING: return "\"" + v.string_value() + "\"";
        case MsgPack::BOOL: return v.bool_value() ? "true" : "false";
        case MsgPack::INT: return std::to_string(v.int64_value());
        case MsgPack::FLOAT32: return std::to_string(v.float32_value()) + "f";
        case MsgPack::FLOAT64: return std::to_string(v.float64_value());
        default: return "?";
    }
}

// One camera entry as get_device_info reports it. resolution_ppmm is a float.
MsgPack CameraMap(int height, int width, const std::string& model, float ppmm, const std::string& serial, bool usb3) {
    return MsgPack::object{{"img_height", height}, {"img_width", width},        {"model", model},
                           {"resolution_ppmm", ppmm}, {"serial_number", serial}, {"usb3_support", usb3}};
}

// Cameras are registered in shuffled order. The reply must sort them by role and list unknown
// models as unregistered0 and unregistered1, in the order they appear, with size 0 x 0 and ppmm 1.
// A throughput limit of 162999999 gives usb3_support false, and 163000000 gives true.
TEST(DeviceInfo, CamerasRingLightAndHighContrast) {
    auto photo = testsupport::PhotoCameraSpec();
    photo.throughputMax = 162999999;
    auto profile0 = testsupport::ProfileCameraSpec(0);
    auto profile1 = testsupport::ProfileCameraSpec(1);
    profile0.throughputMax = profile1.throughputMax = 163000000;
    pylon_emu::DeviceSpec stranger0, stranger1;
    stranger0.serial = "23000001";
    stranger1.serial = "23000002";
    stranger0.model = stranger1.model = "acA640-750um";

    // Pixels per millimetre as the reciprocal of millimetres per pixel.
    const float photoPpmm = 1.0f / 0.100159f;
    const float profilePpmm = 1.0f / 0.11f;
    struct Case {
        const char* name;
        std::optional<FakeProtocol> box;
        bool cameras;
        MsgPack components;
        bool highContrast;
    };
    // From the table: a first-version box with cameras lists the five cameras and high_contrast
    // true. A second-version box alone lists only ps_light with 6 segments and high_contrast
    // false.
    const Case cases[] = {
        {"first-version box and every camera", FakeProtocol::V1, true,
         MsgPack::object{
             {"photo_cam", CameraMap(1944, 2592, "daA2500-14uc", photoPpmm, "21000001", false)},
             {"profile0_cam", CameraMap(1200, 1920, "daA1920-160um", profilePpmm, "22000001", true)},
             {"profile1_cam", CameraMap(1200, 1920, "daA1920-160um", profilePpmm, "22000002", true)},
             {"unregistered0_cam", CameraMap(0, 0, "acA640-750um", 1.0f, "23000001", false)},
             {"unregistered1_cam", CameraMap(0, 0, "acA640-750um", 1.0f, "23000002", false)},
         },
         true},
        {"second-version box alone", FakeProtocol::V4, false,
         MsgPack::object{{"ps_light", MsgPack::object{{"count", 6}}}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StationConfig config;
        config.box = c.box;
        if (c.cameras) config.cameras = {photo, profile1, stranger0, profile0, stranger1};
        StationHarness station(config);
        ASSERT_TRUE(station.WaitConnected("Control"));
        if (c.cameras) {
            ASSERT_TRUE(station.WaitConnected("PhotoCam"));
            ASSERT_TRUE(station.WaitConnected("ProfiCams"));
        }
        const Reply reply = station.Call(Request("get_device_info"));
        ASSERT_EQ(reply.Result(), "");
        EXPECT_EQ(At(reply.Data(), "components"), c.components) << Describe(At(reply.Data(), "components"));
        EXPECT_EQ(At(reply.Data(), "capabilities"), MsgPack(MsgPack::object{{"high_contrast", c.highContrast}}));
        if (c.cameras) {
            // The ppmm value's wire type is checked on its own: it must be FLOAT32.
            const MsgPack& ppmm = At(At(At(reply.Data(), "components"), "photo_cam"), "resolution_ppmm");
            EXPECT_EQ(ppmm.type(), MsgPack::FLOAT32);
        }
    }
}

// A default harness has no box, so the request must fail with only the error keys.
TEST(DeviceInfo, FailsWithoutABox) {
    StationHarness station;
    const Reply reply = station.Call(Request("get_device_info"));
    EXPECT_EQ(reply.Result(), "Serial Device not Connected");
    EXPECT_EQ(reply.Keys(), kErrorKeys);
}

}  // namespace
