// The driver-bound device's status stamping and up/down rule, camera snapshots and image records.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include <opencv2/core.hpp>

#include "hubsystem/cam_device.h"
#include "hubsystem/device.h"
#include "hubsystem/img_model.h"
#include "hubsystem/serial_module_status.h"
#include "testsupport/fake_devices.h"

using modcontrol::ModuleStatus;
using modcontrol::ModuleStatusType;
using testsupport::FakeDriver;

namespace {

// Casts a plain int to ModuleStatusType so the reconnect table below can list states as numbers.
// Only values 0 to 4 are used.
ModuleStatusType T(int v) { return static_cast<ModuleStatusType>(v); }

// Records the connect-change calls.
class RecordingDevice : public devicehub::DriverDevice<FakeDriver<>> {
public:
    using DriverDevice::DriverDevice;
    // Records each argument in call order, so a test can compare the whole sequence, including an
    // empty one when the hook never ran.
    void ConnectChange(bool connected) override { changes.push_back(connected); }
    std::vector<bool> changes;
};

}  // namespace

// The device must hand out a fresh status record that carries its own name and the driver's type
// and text. The driver's shared record must stay untouched.
TEST(DriverDevice, StatusIsANamedCopyOfTheDriversRecord) {
    // The driver's record has an empty name, so "PhotoCam" on the returned status can only come
    // from the device.
    auto kept = std::make_shared<ModuleStatus>("", ModuleStatusType::Connected, "text");
    auto driver = std::make_shared<FakeDriver<>>(kept);
    devicehub::DriverDevice<FakeDriver<>> device("PhotoCam", driver);
    const auto status = device.GetStatus();
    EXPECT_EQ(status->name, "PhotoCam");
    EXPECT_EQ(status->type, ModuleStatusType::Connected);
    EXPECT_EQ(status->text, "text");
    // Pointer inequality: the returned status is a different object from the one the driver holds.
    EXPECT_NE(status, kept);
    EXPECT_EQ(kept->name, "");  // the driver's own record is never written
}

// The copy must keep the derived type. dynamic_pointer_cast yields null if the device built only a
// plain ModuleStatus, which the ASSERT_NE below catches.
TEST(DriverDevice, SerialStatusCopyKeepsTheProtocolVersion) {
    using devicehub::ProtocolVersion;
    using devicehub::SerialModuleStatus;
    auto driver = std::make_shared<FakeDriver<SerialModuleStatus>>(
        std::make_shared<SerialModuleStatus>("", ModuleStatusType::Connected, "", ProtocolVersion::Capability));
    devicehub::DriverDevice<FakeDriver<SerialModuleStatus>> device("Control", driver);
    const auto status = std::dynamic_pointer_cast<SerialModuleStatus>(device.GetStatus());
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->name, "Control");
    EXPECT_EQ(status->protocolVersion, ProtocolVersion::Capability);
}

// Traced from the table: values 1 and 3 form one group and 0, 2 and 4 the other. A move from the
// first group to the second expects ConnectChange(true). The reverse expects false. A move within
// a group, or no move, expects no call.
TEST(DriverDevice, ReconnectCallsConnectChangeOnlyWhenCrossingUpAndDown) {
    struct Case {
        int before, after;
        std::vector<bool> changes;
    };
    const Case cases[] = {
        {1, 0, {true}}, {0, 1, {false}}, {1, 4, {true}}, {3, 0, {true}}, {4, 3, {false}}, {2, 1, {false}},
        {0, 0, {}},     {1, 1, {}},      {1, 3, {}},     {0, 2, {}},     {0, 4, {}},      {3, 3, {}},
    };
    for (const auto& c : cases) {
        // Each case gets a new driver and device, so the reconnect count and the recorded changes
        // start from zero.
        auto driver = std::make_shared<FakeDriver<>>(std::make_shared<ModuleStatus>("", T(c.before), ""));
        // The driver's record switches to the after-state only inside the driver's reconnect. The
        // expected calls therefore depend on the state seen before and after that call.
        driver->onReconnect = [&] { driver->record = std::make_shared<ModuleStatus>("", T(c.after), ""); };
        RecordingDevice device("Control", driver);
        device.Reconnect();
        EXPECT_EQ(driver->reconnects, 1);
        // The trace prints the before and after numbers, so a failing row of the table can be
        // identified.
        EXPECT_EQ(device.changes, c.changes) << c.before << " -> " << c.after;
    }
}

// Built from a name alone, with no driver. Reconnect and Cycle must then return without reaching
// ConnectChange.
TEST(DriverDevice, WithoutDriverReconnectAndCycleDoNothing) {
    RecordingDevice device("ProfiCams");
    device.Reconnect();
    device.Cycle();
    EXPECT_TRUE(device.changes.empty());
}

// Each Cycle and DeInit on the device is expected to reach the driver exactly once: two cycles
// give a count of 2, one DeInit gives 1.
TEST(DriverDevice, CycleAndDeInitReachTheDriver) {
    auto driver = std::make_shared<FakeDriver<>>(std::make_shared<ModuleStatus>("", ModuleStatusType::Connected, ""));
    RecordingDevice device("Frontend", driver);
    device.Cycle();
    device.Cycle();
    device.DeInit();
    EXPECT_EQ(driver->cycles, 2);
    EXPECT_EQ(driver->deinits, 1);
}

// The snapshot's id is the driver's frame number, and its output matrix is the driver's own image
// object.
TEST(CameraDevices, SnapshotsCarryTheDriversImageAndFrameNumber) {
    auto image = std::make_shared<cv::Mat>(4, 4, CV_8UC1, cv::Scalar(1));

    auto one = std::make_shared<testsupport::FakeCamDriver>();
    one->image = image;
    one->frame = 77;
    devicehub::SingleCam<testsupport::FakeCamDriver> single("PhotoCam", one);
    // The argument true is expected to reach the fake driver as its software-trigger flag, which
    // is checked below.
    const auto snapped = single.SnapImgModel(true);
    EXPECT_EQ(snapped->id, 77);
    // This compares shared pointers, so the snapshot holds the same cv::Mat object rather than a
    // copy.
    EXPECT_EQ(snapped->GetOutputMat(), image);
    EXPECT_TRUE(one->lastSoftwareTrigger);

    auto many = std::make_shared<testsupport::FakeCamsDriver>();
    many->image = image;
    many->frame = 10;
    devicehub::MultiCams<testsupport::FakeCamsDriver> multi("ProfiCams", many);
    // With the fake's frame set to 10, camera index 1 is expected to give id 11.
    EXPECT_EQ(multi.SnapImageModel(1)->id, 11);
    EXPECT_EQ(multi.SnapImageModel(0)->GetOutputMat(), image);
}

// Decimation that would leave zero columns or rows must throw invalid_argument with the exact
// message and leave the image as it was. A 4 x 3 image by 5 gives 0 x 0, a 9 x 1 image by 2 gives
// 4 x 0, and 5 x 5 by 5 gives 1 x 1, which is accepted.
TEST(ImgModel, DecimationThatLeavesNoPixelIsRefused) {
    struct Case {
        int cols, rows, factor;
        const char* error;  // empty: 1 x 1 is left
    };
    const Case cases[] = {
        {4, 3, 5, "Decimation by 5 leaves no pixel of a 4 x 3 image."},
        {9, 1, 2, "Decimation by 2 leaves no pixel of a 9 x 1 image."},
        {5, 5, 5, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        devicehub::ImgModel model(std::make_shared<cv::Mat>(c.rows, c.cols, CV_8UC3, cv::Scalar(1, 2, 3)), 0);
        // A non-empty message (first character not '\0') marks a case that must be refused.
        if (*c.error) {
            try {
                model.Decimate(c.factor);
                // Reached only if Decimate returned normally, which a refused case must not do.
                ADD_FAILURE() << "no error";
            } catch (const std::invalid_argument& e) {
                EXPECT_STREQ(e.what(), c.error);
            }
            EXPECT_EQ(model.image->size(), cv::Size(c.cols, c.rows));  // left as it was
        } else {
            model.Decimate(c.factor);
            EXPECT_EQ(model.image->size(), cv::Size(1, 1));
        }
    }
}

// A model built from another keeps its id and shares its matrix, so decimating either one changes
// what both report. The sizes follow integer division by the factor: 1921 x 1081 by 2 gives 960 x
// 540, 10 x 7 by 3 gives 3 x 2, and factor 1 keeps 8 x 6.
TEST(ImgModel, ModelsMadeFromOneAnotherShareTheMatrix) {
    struct Case {
        int cols, rows, factor, outCols, outRows;
        bool decimateCopy;
    };
    const Case cases[] = {
        {1921, 1081, 2, 960, 540, false},
        {1921, 1081, 2, 960, 540, true},
        {10, 7, 3, 3, 2, false},
        {8, 6, 1, 8, 6, true},
    };
    for (const auto& c : cases) {
        auto original = std::make_shared<devicehub::ImgModel>(
            std::make_shared<cv::Mat>(c.rows, c.cols, CV_8UC3, cv::Scalar(10, 20, 30)), 5);
        // Built from the shared_ptr to the first model rather than from a matrix.
        auto copy = std::make_shared<devicehub::ImgModel>(original);
        EXPECT_EQ(copy->id, 5);
        EXPECT_EQ(copy->GetOutputMat(), original->GetOutputMat());
        (c.decimateCopy ? copy : original)->Decimate(c.factor);
        // Both models must report the decimated size, whichever one was decimated.
        for (const auto& model : {original, copy}) {
            EXPECT_EQ(model->GetOutputMat()->cols, c.outCols) << c.cols << "x" << c.rows << " / " << c.factor;
            EXPECT_EQ(model->GetOutputMat()->rows, c.outRows);
        }
        // Area interpolation of a flat image keeps its colour.
        EXPECT_EQ(original->image->at<cv::Vec3b>(0, 0), cv::Vec3b(10, 20, 30));
    }
}
