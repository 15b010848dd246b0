// The device interface the hub engine drives, and the driver-bound device.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "hubsystem/dh_driver.h"
#include "modcontrol/module_status.h"

namespace devicehub {

// A named device: status, reconnect, cycle and de-initialise. Hub thread only.
class Device {
public:
    explicit Device(std::string name) : name(std::move(name)) {}
    virtual ~Device() = default;

    virtual std::shared_ptr<modcontrol::ModuleStatus> GetStatus() = 0;
    virtual void Reconnect() = 0;
    virtual void Cycle() = 0;
    virtual void DeInit() = 0;

    const std::string name;
};

// A device bound to one driver. It owns the up/down rule: a reconnect that
// moves the driver between down (types 1 and 3) and up calls ConnectChange.
// Hub thread only.
template <class D>
class DriverDevice : public Device {
public:
    DriverDevice(const std::string& name, std::shared_ptr<D> driver)
        : Device(name), driver(std::move(driver)) {}
    explicit DriverDevice(const std::string& name) : Device(name) {}

    // A copy of the driver's record carrying this device's name; the driver's
    // own record is never written, because a published record must not change.
    std::shared_ptr<modcontrol::ModuleStatus> GetStatus() override {
        auto status = driver->GetStatus();
        using Record = typename decltype(status)::element_type;
        auto copy = std::make_shared<Record>(*status);
        copy->name = name;
        return copy;
    }

    void Reconnect() override {
        if (!driver) return;
        const bool wasDown = modcontrol::IsDown(driver->GetStatus()->type);
        driver->Reconnect();
        const bool isDown = modcontrol::IsDown(driver->GetStatus()->type);
        if (wasDown != isDown) ConnectChange(!isDown);
    }

    void Cycle() override {
        if (driver) driver->Cycle();
    }

    void DeInit() override { driver->DeInit(); }

    // Called by Reconnect with the new state (true: came up).
    virtual void ConnectChange(bool /*connected*/) {}

    std::shared_ptr<D> driver;
};

}  // namespace devicehub
