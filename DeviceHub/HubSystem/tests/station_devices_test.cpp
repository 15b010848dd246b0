// The station's camera devices: photo camera, simulated photo camera, profile cameras; built-in settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <filesystem>
#include <limits>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "camera_host/camera_host_manager.h"
#include "hubsystem/qor_system/databank.h"
#include "hubsystem/qor_system/models/photo_model.h"
#include "hubsystem/qor_system/models/pin_points.h"
#include "hubsystem/qor_system/models/profile_model.h"
#include "hubsystem/qor_system/photo_cam.h"
#include "hubsystem/qor_system/profile_cams.h"
#include "hubsystem/qor_system/qor_settings.h"
#include "hubsystem/qor_system/sim_photo_cam.h"
#include "pylon_standin/emulation.h"
#include "testsupport/synthetic_images.h"

namespace fs = std::filesystem;
using camera_host::CameraHostManager;
using veredodiz::ExpGainSettings;

namespace {

// Runs f and returns the message of the E it throws, or "<no error>" when it returns normally; an
// exception of any other type passes through to the test, which then fails.
template <class E, class F>
std::string ErrorOf(F&& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "<no error>";
}

}  // namespace

// Trace of the cases: below the split (0.7 for profile) exposure moves linearly from its minimum
// to its maximum with gain 0, e.g. v = 0.35 gives 20 + (0.35 / 0.7) × (2000 − 20) = 1010. Above
// the split, exposure stays at its maximum and gain rises to its top, giving 17 at v = 1. With a
// split of 1 (photo), v = 0.5 gives 3000 + 0.5 × 297000 = 151500.
TEST(ExpGainSlider, MapsExposureThenGain) {
    const ExpGainSettings profile{20, 2000, 0, 17, 0.7f};
    const ExpGainSettings photo{3000, 300000, 0, 0, 1.0f};
    struct Case { ExpGainSettings s; float v; float exposure; float gain; };
    const Case cases[] = {
        {profile, 0.0f, 20, 0},     {profile, 0.7f, 2000, 0},  {profile, 1.0f, 2000, 17},
        {profile, 0.35f, 1010, 0},  {photo, 0.5f, 151500, 0},  {photo, 1.0f, 300000, 0},
        {photo, 0.0f, 3000, 0},     {photo, 1.5f, 300000, 0},  // above a split of 1: the top gain
    };
    for (const auto& c : cases) {
        const auto [exposure, gain] = veredodiz::SliderToExpGain(c.s, c.v);
        // Exposure is compared within a relative tolerance of 0.1 %, while gain must match as a
        // float.
        EXPECT_NEAR(exposure, c.exposure, 1e-3 * c.exposure) << c.v;
        EXPECT_FLOAT_EQ(gain, c.gain) << c.v;
    }
}

// Each test starts from an empty emulator and a freshly initialised camera host manager, with the
// host factory set to nullptr first; devices appear only through Plug or AddDevice.
class PhotoCamTest : public ::testing::Test {
protected:
    void SetUp() override {
        pylon_emu::Reset();
        manager.Reset();
        CameraHostManager::SetHostFactory(nullptr);
        manager.Init();
    }
    // The camera is de-initialised before the manager and emulator are reset, so it releases its
    // device while the manager still knows it.
    void TearDown() override {
        cam.DeInit();
        manager.Reset();
        pylon_emu::Reset();
    }
    // Adds one emulated camera and refreshes the manager's list; without UpdateDeviceList a
    // Reconnect would not find it. The returned emulator id selects the device's write log.
    int Plug() {
        const int id = pylon_emu::AddDevice({"4711", "daA2500-14uc"});
        manager.UpdateDeviceList();
        return id;
    }
    // Lines of the emulator's log for this device that start with prefix (rfind at position 0 is a
    // starts-with test), in the order they were written.
    static std::vector<std::string> Writes(int id, const std::string& prefix) {
        std::vector<std::string> out;
        for (const auto& line : pylon_emu::Log(id)) {
            if (line.rfind(prefix, 0) == 0) out.push_back(line);
        }
        return out;
    }

    CameraHostManager& manager = CameraHostManager::Instance();
    veredodiz::PhotoCam cam{PhotocamSettings, PhotocamExpGainSettings, "PhotoCam"};
};

// Exactly one write of each setting is expected per connect. After the device is removed and the
// list refreshed, Reconnect must leave the camera disconnected.
TEST_F(PhotoCamTest, ConnectSwitchesToRgb8AndThroughputLimitOffEveryTime) {
    const int id = Plug();
    EXPECT_FALSE(cam.IsConnected());
    cam.Reconnect();
    EXPECT_TRUE(cam.IsConnected());
    EXPECT_EQ(Writes(id, "PixelFormat="), std::vector<std::string>{"PixelFormat=RGB8"});
    EXPECT_EQ(Writes(id, "DeviceLinkThroughputLimitMode="),
              std::vector<std::string>{"DeviceLinkThroughputLimitMode=Off"});
    pylon_emu::RemoveDevice(id);
    manager.UpdateDeviceList();
    cam.Reconnect();
    EXPECT_FALSE(cam.IsConnected());
}

// After the first camera is unplugged and another serial appears, two reconnects leave the cam on
// the new device, and that device also gets its single RGB8 write.
TEST_F(PhotoCamTest, ACameraSwappedForAnotherIsSetUpToo) {
    const int first = Plug();
    cam.Reconnect();
    pylon_emu::RemoveDevice(first);
    const int second = pylon_emu::AddDevice({"4712", "daA2500-14uc"});
    manager.UpdateDeviceList();
    cam.Reconnect();
    cam.Reconnect();
    ASSERT_TRUE(cam.IsConnected());
    EXPECT_EQ(cam.GetCameraInfo()->serialNumber, "4712");
    EXPECT_EQ(Writes(second, "PixelFormat="), std::vector<std::string>{"PixelFormat=RGB8"});
}

// 0.5 maps to 151500 as in the slider test and is written as a plain integer. The log size taken
// before the bad values shows that a refused slider value writes nothing at all, not even a
// partial exposure or gain.
TEST_F(PhotoCamTest, SliderSendsTruncatedIntsAndRefusesWhatNoIntHolds) {
    const int id = Plug();
    cam.Reconnect();
    cam.SetExpGain(0.5f);
    const auto exposures = Writes(id, "ExposureTime=");
    ASSERT_FALSE(exposures.empty());
    EXPECT_EQ(exposures.back(), "ExposureTime=151500");
    EXPECT_EQ(Writes(id, "Gain=").back(), "Gain=0");
    const size_t before = pylon_emu::Log(id).size();
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity(), -1e6f}) {
        EXPECT_THROW(cam.SetExpGain(bad), std::invalid_argument) << bad;
    }
    EXPECT_EQ(pylon_emu::Log(id).size(), before);  // nothing reached the camera
}

// Until SetColorCalibration is called, GetColorCalibration throws a runtime_error instead of
// returning an empty calibration.
TEST_F(PhotoCamTest, CalibrationIsKeptUntilReplaced) {
    EXPECT_FALSE(cam.IsCalibrated());
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { cam.GetColorCalibration(); }), "PhotoCam is not calibrated");
    visionmath::ColorCalibration calibration;
    calibration.gain = {1.1, 0.9, 1.0};
    cam.SetColorCalibration(calibration);
    ASSERT_TRUE(cam.IsCalibrated());
    EXPECT_EQ(cam.GetColorCalibration()->gain, calibration.gain);
}

class SimPhotoCamTest : public ::testing::Test {
protected:
    // mkdtemp replaces the XXXXXX in the buffer in place and creates a unique folder. Three 6×8
    // three-channel images img0, img10 and img20 are written under PhotoCam, with first channel 0,
    // 10 and 20, so each file can be told apart by its first pixel. The bank is then built over
    // that subfolder with the ".png" extension.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "simphoto-XXXXXX").string();
        base = mkdtemp(pattern.data());
        fs::create_directories(fs::path(base) / "PhotoCam");
        for (int i = 0; i < 3; ++i) {
            const auto path = fs::path(base) / "PhotoCam" / ("img" + std::to_string(10 * i) + ".png");
            cv::imwrite(path.string(), cv::Mat(6, 8, CV_8UC3, cv::Scalar(10 * i, 20, 30)));
        }
        bank = std::make_shared<databank::CamDataBank>("PhotoCam", ".png", base);
    }
    void TearDown() override { fs::remove_all(base); }

    // Index of the file whose first pixel is (value, 20, 30); listing order is the bank's.
    int IndexOf(int value) const {
        // When the name is absent this yields bank->names.size(), an index just past the end.
        const auto it = std::find(bank->names.begin(), bank->names.end(), "img" + std::to_string(value) + ".png");
        return static_cast<int>(it - bank->names.begin());
    }

    std::string base;
    std::shared_ptr<databank::CamDataBank> bank;
    veredodiz::SimPhotoCam cam{"PhotoCam"};
};

// An index outside the bank (3 with three files, or −1) does not throw at SetSimulation. It puts
// the status text "FAKE Error", makes snaps throw "Fake Error" and keeps the cam connected. A
// later valid index makes snapping work again.
TEST_F(SimPhotoCamTest, LoadsByIndexAndFailsOutsideTheBank) {
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { cam.SnapPhotoModel(false); }), "No simulation image is loaded.");
    cam.SetSimulation(bank, 2);
    EXPECT_EQ(cam.GetStatus()->type, modcontrol::ModuleStatusType::Simulated);
    EXPECT_EQ(cam.GetStatus()->text, bank->names[2]);
    EXPECT_EQ(cam.GetStatus()->name, "PhotoCam");
    for (int index : {3, -1}) {
        cam.SetSimulation(bank, index);
        EXPECT_EQ(cam.GetStatus()->text, "FAKE Error");
        EXPECT_EQ(ErrorOf<std::runtime_error>([&] { cam.SnapPhotoModel(true); }), "Fake Error");
        EXPECT_TRUE(cam.IsConnected());
    }
    cam.SetSimulation(bank, 0);
    EXPECT_NO_THROW(cam.SnapPhotoModel(false));
}

// Distinct data pointers with zero difference show that every snap is a fresh copy. Painting the
// first snap white then leaves the next snap at (10, 20, 30), so the loaded image itself was not
// shared.
TEST_F(SimPhotoCamTest, SnapsAreIndependentCopies) {
    cam.SetSimulation(bank, IndexOf(10));
    auto first = cam.SnapPhotoModel(false);
    auto second = cam.SnapPhotoModel(false);
    EXPECT_EQ(first->id, 0);
    EXPECT_NE(first->GetOutputMat()->data, second->GetOutputMat()->data);
    EXPECT_EQ(cv::norm(*first->GetOutputMat(), *second->GetOutputMat(), cv::NORM_INF), 0.0);
    first->GetOutputMat()->setTo(cv::Scalar(255, 255, 255));
    EXPECT_EQ(cam.SnapPhotoModel(false)->GetOutputMat()->at<cv::Vec3b>(0, 0), cv::Vec3b(10, 20, 30));
}

// The file for img0 is deleted from disk before loading it, so SetSimulation throws. The status
// and image of img10 must survive the failure. The simulated camera's info is all empty or zero.
TEST_F(SimPhotoCamTest, FailedLoadKeepsTheLoadedImage) {
    cam.SetSimulation(bank, IndexOf(10));
    fs::remove(bank->paths[IndexOf(0)]);
    EXPECT_THROW(cam.SetSimulation(bank, IndexOf(0)), std::runtime_error);
    EXPECT_EQ(cam.GetStatus()->text, "img10.png");
    EXPECT_EQ(cam.SnapPhotoModel(false)->GetOutputMat()->at<cv::Vec3b>(0, 0), cv::Vec3b(10, 20, 30));
    const auto info = cam.GetCameraInfo();
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->serialNumber, "");
    EXPECT_EQ(info->size, cv::Size(0, 0));
    EXPECT_EQ(info->throughputLimitMax, 0);
}

namespace {

// A scripted pair of cameras: frames in the order given, info per camera, a record of calls.
class ScriptedCamsDriver : public devicehub::CamsDriver {
public:
    // Only frames, infos, count and the calls record matter. Connection, status and white balance
    // are no-ops or fixed answers.
    void Cycle() override {}
    std::shared_ptr<modcontrol::ModuleStatus> GetStatus() override {
        return std::make_shared<modcontrol::ModuleStatus>("", modcontrol::ModuleStatusType::Connected, "");
    }
    void Reconnect() override {}
    void DeInit() override {}
    int CamCount() override { return count; }
    // Frames are handed out first in, first out. Once the queue is empty every grab returns a 2×2
    // black frame with id 0, so a loop that keeps grabbing never blocks.
    std::pair<std::shared_ptr<cv::Mat>, long> SnapImage(int) override {
        if (frames.empty()) return {std::make_shared<cv::Mat>(2, 2, CV_8UC1, cv::Scalar(0)), 0};
        auto frame = frames.front();
        frames.pop_front();
        return frame;
    }
    // at() throws std::out_of_range for a camera index outside infos.
    camera_host::CameraInfo GetCameraInfo(int i) override { return infos.at(static_cast<size_t>(i)); }
    // std::to_string prints floats with six decimals, so 2000 is recorded as "2000.000000".
    void SetExposureTime(int i, float v) override {
        calls.push_back("exposure " + std::to_string(i) + " " + std::to_string(v));
    }
    void SetGain(int i, float v) override { calls.push_back("gain " + std::to_string(i) + " " + std::to_string(v)); }
    void SetBalanceWhiteAuto(int, std::string) override {}
    void StartGrabbing(int i, camera_host::MyTriggerType t) override {
        calls.push_back("trigger " + std::to_string(i) + " " + std::to_string(static_cast<int>(t)));
    }
    void SetThroughput(int i, long v) override {
        calls.push_back("throughput " + std::to_string(i) + " " + std::to_string(v));
    }
    void SetThroughputLimitMode(int, bool) override {}

    int count = 2;
    std::deque<std::pair<std::shared_ptr<cv::Mat>, long>> frames;
    std::vector<camera_host::CameraInfo> infos{2};
    std::vector<std::string> calls;
};

// A 2×2 single-channel 8-bit frame filled with value, paired with the grab id.
std::pair<std::shared_ptr<cv::Mat>, long> Frame(int value, long id) {
    return {std::make_shared<cv::Mat>(2, 2, CV_8UC1, cv::Scalar(value)), id};
}

}  // namespace

class ProfileCamsTest : public ::testing::Test {
protected:
    // Every scripted camera reports the synthetic profile image size.
    ProfileCamsTest() {
        cams.driver = scripted;
        for (auto& info : scripted->infos) info.size = testsupport::kProfileImageSize;
    }
    // The injected clock returns this fixed point, 24 h past the steady clock's epoch, until a
    // test moves it; the cams read it through the lambda that captures this.
    std::chrono::steady_clock::time_point now{std::chrono::hours(24)};
    std::shared_ptr<ScriptedCamsDriver> scripted = std::make_shared<ScriptedCamsDriver>();
    veredodiz::ProfileCams cams{ProfileCamsSettings, ProfileCamsCount, MyPinSetup, ProfileCamsExpGainSettings,
                                "ProfiCams", [this] { return now; }};
};

// Traces of the cases: 50 (id 7) and 80 (id 8) give 30 with id 8. In the second case ids 7 and 9
// are not consecutive, so the pair is 9 and 10, giving |90 − 60| = 30 with id 9. Descending ids 9
// then 8 still form a pair, giving |90 − 80| = 10 with id 8. The queue is cleared between cases so
// leftovers cannot feed the next case.
TEST_F(ProfileCamsTest, HighContrastTakesTheFirstConsecutivePair) {
    struct Case { std::vector<std::pair<int, long>> frames; int value; long id; };
    const Case cases[] = {
        {{{50, 7}, {80, 8}}, 30, 8},            // A holds the second grab
        {{{50, 7}, {90, 9}, {60, 10}}, 30, 9},  // 9 (A) and 10 (B)
        {{{90, 9}, {80, 8}}, 10, 8},
    };
    for (const auto& c : cases) {
        for (auto [value, id] : c.frames) scripted->frames.push_back(Frame(value, id));
        auto model = cams.SnapProfileModel(1, true);
        EXPECT_EQ(model->id, c.id);
        EXPECT_EQ(model->GetOutputMat()->at<unsigned char>(0, 0), c.value);
        scripted->frames.clear();
    }
}

// Frame ids 0, 10, 20, … never differ by one, so no pair is ever found. The clock lambda returns
// start for its first read and 300 ms more on each later read. The expected message records the
// grab count reached when 1000 ms is passed.
TEST_F(ProfileCamsTest, HighContrastGivesUpAfter1000Ms) {
    int grabs = 0;
    // Every grab takes 300 ms on the injected clock and never yields a pair.
    scripted->frames.clear();
    for (int i = 0; i < 10; ++i) scripted->frames.push_back(Frame(1, 10 * i));
    auto start = now;
    veredodiz::ProfileCams slow{ProfileCamsSettings, ProfileCamsCount, MyPinSetup, ProfileCamsExpGainSettings,
                                "ProfiCams", [&] { return start + std::chrono::milliseconds(300 * grabs++); }};
    slow.driver = scripted;
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { slow.SnapProfileModel(0, true); }),
              "Grab ContrastImgs over limit 1000ms GrabCount:4");
}

// A repeated SetThroughput(true) records nothing, while a change records the new value for both
// cameras. Camera indices 2 and −1 are outside the two cameras and throw out_of_range from each
// entry point.
TEST_F(ProfileCamsTest, SnapSetsBothTriggersAndThroughputOnlyOnChange) {
    cams.SnapProfileModels(false);
    EXPECT_EQ(scripted->calls, (std::vector<std::string>{"trigger 0 1", "trigger 1 1", "trigger 0 1", "trigger 1 1"}));
    scripted->calls.clear();
    cams.SetThroughput(true);
    cams.SetThroughput(true);
    cams.SetThroughput(false);
    EXPECT_EQ(scripted->calls, (std::vector<std::string>{"throughput 0 120000000", "throughput 1 120000000",
                                                         "throughput 0 24000000", "throughput 1 24000000"}));
    EXPECT_THROW(cams.SnapProfileModel(2, false), std::out_of_range);
    EXPECT_THROW(cams.SetExpGain(-1, 0.5f), std::out_of_range);
    EXPECT_THROW(cams.GetCameraInfo(2), std::out_of_range);
}

// Slider 1.0 sends exposure 2000 and gain 17 to camera 1 only, matching the profile settings used
// in the slider test. NaN and both infinities are refused with one message before any call reaches
// the driver.
TEST_F(ProfileCamsTest, SliderSendsFloatsAndRefusesValuesThatAreNotFinite) {
    cams.SetExpGain(1, 1.0f);
    EXPECT_EQ(scripted->calls, (std::vector<std::string>{"exposure 1 2000.000000", "gain 1 17.000000"}));
    scripted->calls.clear();
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity()}) {
        EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { cams.SetExpGain(0, bad); }), "Slider value is not a number.");
    }
    EXPECT_TRUE(scripted->calls.empty());  // nothing reached the cameras
}

// Both cameras must report 163000000. One camera a single unit below makes support false.
TEST_F(ProfileCamsTest, HighThroughputSupportNeedsTheFullMaximum) {
    scripted->infos[0].throughputLimitMax = 163000000;
    scripted->infos[1].throughputLimitMax = 162999999;
    EXPECT_FALSE(cams.HighThroughputSupport());
    scripted->infos[1].throughputLimitMax = 163000000;
    EXPECT_TRUE(cams.HighThroughputSupport());
}

namespace {

// The projected pins of both synthetic cameras, as get_pin_points would find them.
std::vector<veredodiz::PinPoints> ProjectedPins() {
    std::vector<veredodiz::PinPoints> pins;
    for (int i = 0; i < 2; ++i) {
        const auto camera = testsupport::ProfileCamera(i);
        const cv::Mat target = testsupport::PinTarget(i);
        std::vector<cv::Point3d> world;
        for (int r = 0; r < target.rows; ++r) world.emplace_back(target.at<float>(r, 0), target.at<float>(r, 1), 0.0);
        std::vector<cv::Point2f> image;
        for (const auto& p : camera.Project(world)) image.emplace_back(static_cast<float>(p.x), static_cast<float>(p.y));
        pins.emplace_back(image);
    }
    return pins;
}

// Every matrix of every camera's calibration, deep-copied.
std::vector<cv::Mat> CalibrationValues(const std::vector<visionmath::CameraCalibration>& calibrations) {
    std::vector<cv::Mat> values;
    for (const auto& c : calibrations) {
        for (const cv::Mat& m : {c.cameraMatrix, c.distCoeffs, cv::Mat(c.rvec), cv::Mat(c.tvec), c.projection,
                                 c.invProjection})
            values.push_back(m.clone());
    }
    return values;
}

// A NORM_INF distance of 0 means every element is bitwise equal, not just close.
void ExpectSameCalibration(const std::vector<cv::Mat>& before, const std::vector<visionmath::CameraCalibration>& now) {
    const std::vector<cv::Mat> after = CalibrationValues(now);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(cv::norm(before[i], after[i], cv::NORM_INF), 0) << i;
}

}  // namespace

// Pins that calibrate to no usable camera fail the request and keep the calibration there is.
TEST_F(ProfileCamsTest, DegeneratePinsKeepThePreviousCalibration) {
    // A good calibration is made first so that each failing request has something to keep.
    const std::vector<veredodiz::PinPoints> pins = ProjectedPins();
    cams.CalibrateByTargets(pins);
    ASSERT_EQ(cams.GetCalibration().size(), 2u);
    const std::vector<cv::Mat> before = CalibrationValues(cams.GetCalibration());

    std::vector<cv::Point2f> collinear;
    // Nine points spaced 150 px apart on the line y = 600, from x = 100 to x = 1300.
    for (int i = 0; i < 9; ++i) collinear.emplace_back(100.0f + 150.0f * static_cast<float>(i), 600.0f);
    std::vector<cv::Point2f> oneNaN = pins[1].points;
    oneNaN[4].x = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        int camera;
        std::vector<cv::Point2f> points;
    };
    const Case cases[] = {
        {"nine (0, 0) points", 0, std::vector<cv::Point2f>(9)},
        {"collinear points", 0, collinear},
        {"a NaN point", 1, oneNaN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto bad = pins;
        // Only the named camera's pins are spoiled; the other camera keeps good pins, so the whole
        // request must still fail as one.
        bad[static_cast<size_t>(c.camera)] = veredodiz::PinPoints(c.points);
        ::testing::internal::CaptureStderr();
        EXPECT_THROW(cams.CalibrateByTargets(bad), std::runtime_error);
        // The failure must also be reported on standard error as a line that starts with "Error:
        // ".
        EXPECT_EQ(::testing::internal::GetCapturedStderr().rfind("Error: ", 0), 0u);
        ExpectSameCalibration(before, cams.GetCalibration());
        // Transforming the point (960, 600) through the kept calibration must stay finite.
        for (const auto& calibration : cams.GetCalibration()) {
            const cv::Point2d w = calibration.TransformPoint({960, 600});
            EXPECT_TRUE(std::isfinite(w.x) && std::isfinite(w.y));
        }
    }
}

TEST_F(ProfileCamsTest, CalibrationIsReplacedOnlyByAGoodRequest) {
    const std::vector<veredodiz::PinPoints> pins = ProjectedPins();
    cams.CalibrateByTargets(pins);
    ASSERT_EQ(cams.GetCalibration().size(), 2u);
    const std::vector<cv::Mat> before = CalibrationValues(cams.GetCalibration());

    // Dropping one pin from camera 1 leaves 8 points and a runtime_error. A request with a single
    // camera's pins fails from an out-of-range index with what() "vector". A driver that reports
    // no cameras also fails. The calibration is unchanged after each of these.
    auto shortPins = pins;
    shortPins[1].points.pop_back();
    EXPECT_THROW(cams.CalibrateByTargets(shortPins), std::runtime_error);
    ExpectSameCalibration(before, cams.GetCalibration());
    EXPECT_EQ(ErrorOf<std::out_of_range>([&] { cams.CalibrateByTargets({pins[0]}); }), "vector");
    ExpectSameCalibration(before, cams.GetCalibration());

    scripted->count = 0;
    EXPECT_THROW(cams.CalibrateByTargets(pins), std::runtime_error);
    ExpectSameCalibration(before, cams.GetCalibration());

    // An empty request is accepted and clears the calibration rather than failing.
    cams.CalibrateByTargets({});
    EXPECT_TRUE(cams.GetCalibration().empty());
}

// Same emulated station as the photo camera's tests.
class ProfileLiveTest : public PhotoCamTest {};

TEST_F(ProfileLiveTest, DeInitReleasesTheLiveCamerasWhileSimulating) {
    pylon_emu::AddDevice({"11", "daA1280-54um"});
    pylon_emu::AddDevice({"12", "daA1280-54um"});
    manager.UpdateDeviceList();
    // These cams get no clock argument and use the real driver over the two emulated devices;
    // Reconnect registers both with the manager.
    veredodiz::ProfileCams cams{ProfileCamsSettings, 2, MyPinSetup, ProfileCamsExpGainSettings, "ProfiCams"};
    cams.Reconnect();
    ASSERT_EQ(manager.registeredCameras.size(), 2u);
    cams.SetSimulationMode("set", {std::make_shared<cv::Mat>(4, 4, CV_8UC1), std::make_shared<cv::Mat>(4, 4, CV_8UC1)});
    // Entering simulation mode does not release the live cameras by itself; DeInit must unregister
    // them so that the manager's own DeInit afterwards does not throw.
    cams.DeInit();
    EXPECT_TRUE(manager.registeredCameras.empty());
    EXPECT_NO_THROW(manager.DeInit());
}

// Runs without the emulator fixture: in simulation mode the cams need no live device.
TEST(ProfileCamsSimulation, ServesTheSetAndRefusesMissingImages) {
    veredodiz::ProfileCams cams{ProfileCamsSettings, 2, MyPinSetup, ProfileCamsExpGainSettings, "ProfiCams"};
    auto image = std::make_shared<cv::Mat>(1024, 1280, CV_8UC1, cv::Scalar(3));
    cams.SetSimulationMode("set A", {image, image});
    const auto status = cams.GetStatus();
    EXPECT_EQ(status->type, modcontrol::ModuleStatusType::Simulated);
    EXPECT_EQ(status->text, "set A");
    EXPECT_EQ(status->name, "ProfiCams");
    const auto info = cams.GetCameraInfo(1);
    // Size is (width, height), taken from the 1280-column, 1024-row simulation image.
    EXPECT_EQ(info.size, cv::Size(1280, 1024));
    EXPECT_EQ(info.modelName, "SimCamera");
    EXPECT_TRUE(cams.HighThroughputSupport());
    auto model = cams.SnapProfileModel(0, false);
    EXPECT_NE(model->GetOutputMat()->data, image->data);
    // Only the prefix is checked, since the grab count depends on the real clock.
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { cams.SnapProfileModel(0, true); }).rfind(
                  "Grab ContrastImgs over limit 1000ms GrabCount:", 0),
              0u);

    // With one image, index 1 no longer exists for snaps or for camera info.
    cams.SetSimulationMode("one image", {image});
    EXPECT_THROW(cams.SnapProfileModel(1, false), std::out_of_range);
    EXPECT_THROW(cams.GetCameraInfo(1), std::out_of_range);
}

TEST(BuiltInSettings, ValuesTheStationRunsOn) {
    EXPECT_EQ(FrontendSettings.port, 23123);
    EXPECT_EQ(FrontendSettings.mode, 2);
    EXPECT_EQ(FrontendSettings.address, "127.0.0.1");
    ASSERT_EQ(MyPinSetup.size(), 2u);
    for (const auto& target : MyPinSetup) {
        EXPECT_EQ(target.rows, 9);
        EXPECT_EQ(target.cols, 3);
        EXPECT_EQ(target.type(), CV_32F);
        // The third column of each target is all zero, so every pin lies in the plane z = 0.
        EXPECT_EQ(cv::countNonZero(target.col(2)), 0);
    }
    // Exact float equality: 80 + 10√2 is computed in double and then rounded to float, just as the
    // stored value must be.
    EXPECT_EQ(MyPinSetup[0].at<float>(0, 1), static_cast<float>(80 + 10 * std::sqrt(2.0)));
    EXPECT_EQ(cv::norm(MyPinSetup[1], testsupport::PinTarget(1), cv::NORM_INF), 0.0);
    EXPECT_EQ(ProfileCamsID, "ProfiCams");
    EXPECT_EQ(ProfileDataDir, "ProfileCams");
    EXPECT_EQ(g_build_info, "BuildType: RELEASE | Version: 0.2.5 | HostMode: LOCAL");
}
