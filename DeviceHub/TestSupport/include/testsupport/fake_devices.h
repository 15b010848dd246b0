// Fake devices and drivers with scripted statuses and injectable failures.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "hubsystem/cam_driver.h"
#include "hubsystem/device.h"
#include "modcontrol/module_status.h"
#include "testsupport/call_log.h"

namespace testsupport {

// A device the hub drives. Records "<name>.<Operation>" for each call, then
// runs the operation's hook, which may change `type` or throw.
class FakeDevice : public devicehub::Device {
public:
    FakeDevice(std::string name, std::shared_ptr<CallLog> log,
               modcontrol::ModuleStatusType type = modcontrol::ModuleStatusType::Connected)
        : Device(std::move(name)), type(type), log(std::move(log)) {}

    std::shared_ptr<modcontrol::ModuleStatus> GetStatus() override {
        Record(log, name + ".GetStatus");
        if (onGetStatus) onGetStatus();
        return std::make_shared<modcontrol::ModuleStatus>(name, type, "");
    }
    void Reconnect() override {
        Record(log, name + ".Reconnect");
        if (onReconnect) onReconnect();
    }
    void Cycle() override {
        Record(log, name + ".Cycle");
        if (onCycle) onCycle();
    }
    void DeInit() override {
        Record(log, name + ".DeInit");
        if (onDeInit) onDeInit();
    }

    modcontrol::ModuleStatusType type;
    std::shared_ptr<CallLog> log;
    std::function<void()> onGetStatus, onReconnect, onCycle, onDeInit;
};

// A driver over Status that hands out the record it keeps, as some drivers do.
template <class Status = modcontrol::ModuleStatus>
class FakeDriver : public virtual devicehub::DHDriver<Status> {
public:
    explicit FakeDriver(std::shared_ptr<Status> record) : record(std::move(record)) {}

    void Cycle() override { ++cycles; }
    std::shared_ptr<Status> GetStatus() override { return record; }
    void Reconnect() override {
        ++reconnects;
        if (onReconnect) onReconnect();
    }
    void DeInit() override { ++deinits; }

    std::shared_ptr<Status> record;
    std::function<void()> onReconnect;
    int cycles = 0, reconnects = 0, deinits = 0;
};

// One camera: snapshots return `image` and `frame`; the rest does nothing.
class FakeCamDriver : public devicehub::CamDriver, public FakeDriver<> {
public:
    FakeCamDriver()
        : FakeDriver<>(std::make_shared<modcontrol::ModuleStatus>("", modcontrol::ModuleStatusType::Connected, "")) {}

    std::optional<camera_host::CameraInfo> GetCameraInfo() override { return std::nullopt; }
    std::pair<std::shared_ptr<cv::Mat>, long> SnapImage(bool softwareTrigger) override {
        lastSoftwareTrigger = softwareTrigger;
        return {image, frame};
    }
    void SetWB(std::string) override {}
    void SetExposureTime(int) override {}
    void SetGain(int) override {}
    void StartGrabbing(camera_host::MyTriggerType) override {}
    void SetRGB8Format() override {}
    void SetGammaCorrection(float) override {}
    void SetThroughputLimitMode(bool) override {}

    std::shared_ptr<cv::Mat> image;
    long frame = 0;
    bool lastSoftwareTrigger = false;
};

// Several cameras: a snapshot of camera i returns `image` and `frame + i`.
class FakeCamsDriver : public devicehub::CamsDriver, public FakeDriver<> {
public:
    FakeCamsDriver()
        : FakeDriver<>(std::make_shared<modcontrol::ModuleStatus>("", modcontrol::ModuleStatusType::Connected, "")) {}

    int CamCount() override { return 2; }
    std::pair<std::shared_ptr<cv::Mat>, long> SnapImage(int index) override { return {image, frame + index}; }
    camera_host::CameraInfo GetCameraInfo(int) override { return {}; }
    void SetExposureTime(int, float) override {}
    void SetGain(int, float) override {}
    void SetBalanceWhiteAuto(int, std::string) override {}
    void StartGrabbing(int, camera_host::MyTriggerType) override {}
    void SetThroughput(int, long) override {}
    void SetThroughputLimitMode(int, bool) override {}

    std::shared_ptr<cv::Mat> image;
    long frame = 0;
};

}  // namespace testsupport
