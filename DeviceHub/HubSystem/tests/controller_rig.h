// A controller device connected to a fake box on a pseudo-terminal, with a clock the test advances.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "hubsystem/qor_system/qor_controller.h"
#include "testsupport/fake_controller.h"

namespace controller_test {

using namespace std::chrono_literals;
using testsupport::FakeController;
using testsupport::FakeProtocol;

class FakeClock {
public:
    std::chrono::steady_clock::time_point Now() const {
        return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns_.load()));
    }
    void Advance(std::chrono::nanoseconds d) { ns_ += d.count(); }

private:
    std::atomic<long long> ns_{std::chrono::duration_cast<std::chrono::nanoseconds>(1000h).count()};
};

struct Rig {
    Rig(FakeProtocol protocol, std::string greeting, std::function<void(devicehub::SerialTimings&)> tune = {})
        : box(dir.path(), "tty.usbserial-TEST", protocol, std::move(greeting)) {
        veredodiz::QORControllerOptions o;
        o.serial.searchDirectory = dir.path();
        o.serial.lineControl = line;
        auto& t = o.serial.timings;
        t.pulseStep = 0ms;
        t.identifyWait = 0ms;
        t.searchReadWait = 2ms;
        t.searchPeriod = 5ms;
        t.anyMsgSleep = 1ms;
        t.anyMsgAttempts = 2000;  // a generous wait for answers; they come at once
        if (tune) tune(t);
        o.clock.now = [c = clock] { return c->Now(); };
        controller = std::make_unique<veredodiz::QORController>(devicehub::SerialSettings{}, "Control", o);
    }
    static Rig V1() { return Rig(FakeProtocol::V1, FakeController::V1Greeting()); }
    static Rig V4() { return Rig(FakeProtocol::V4, FakeController::V4Greeting(FakeController::FullCapabilityList())); }

    ~Rig() { controller->driver->DeInit(); }

    // Reconnects as the hub's status poll does until the box is up; the
    // handler's Init runs inside. Errors of Init pass to the caller.
    bool Connect() {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            controller->Reconnect();
            if (controller->GetStatus()->type == modcontrol::ModuleStatusType::Connected) return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    // The bytes the box received after the first `from`, once at least `count` arrived.
    std::string ReceivedAfter(std::size_t from, std::size_t count) {
        box.WaitForReceived(from + count);
        return box.Received().substr(from);
    }

    std::shared_ptr<veredodiz::QORControllerHandler> Handler() { return controller->GetHandler(); }

    testsupport::TempDir dir;
    std::shared_ptr<testsupport::PtyLineControl> line = std::make_shared<testsupport::PtyLineControl>();
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    FakeController box;
    std::unique_ptr<veredodiz::QORController> controller;
};

}  // namespace controller_test
