// libFuzzer target: bytes from the controller box through the serial driver's framing and both protocol handlers.
//
// The input is what the box sends, with operations of the hub and the tasks
// mixed in: 0xFF is an escape, 0xFF 0xFF one byte 0xFF, and 0xFF followed by
// a letter an operation (table in RunOperation). Before each operation the
// bytes so far reach the driver's line. The line is one end of a socket pair
// that the driver takes through its own identification (the harness stands
// in for the port search and its thread); the harness reads the other end
// and checks that only the connected version's commands arrive. Every system
// call and thread counts here: the harness makes as few as it can.
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "devicedrivers/line_control.h"
#include "devicedrivers/serial_driver.h"
#include "hubsystem/qor_system/qor_controller.h"

namespace {

using devicehub::ProtocolVersion;

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "controller_fuzzer: %s\n", what.c_str());
    std::abort();
}

// A line on a socket pair that stays plugged: the modem lines read as
// raised; the byte count is the socket's.
class SocketLine : public devicehub::LineControl {
public:
    bool GetModemBits(int, int& bits) override {
        bits = 0x006;
        return true;
    }
    bool SetModemBits(int, int) override { return true; }
    bool BytesWaiting(int fd, int& count) override { return ::ioctl(fd, FIONREAD, &count) != -1; }
};

bool Digits(const std::string& s, std::size_t from) {
    if (from < s.size() && s[from] == '-') ++from;
    if (from >= s.size()) return false;
    for (std::size_t i = from; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

bool IsCommand(ProtocolVersion version, const std::string& c) {
    auto flag = [&c](std::size_t at) { return c.size() == at + 1 && (c[at] == '0' || c[at] == '1'); };
    auto starts = [&c](const char* prefix) { return c.rfind(prefix, 0) == 0; };
    switch (version) {
        case ProtocolVersion::Legacy:
            return c.size() == 2 && c[0] >= '0' && c[0] <= '3' && flag(1);
        case ProtocolVersion::Capability:
            return ((starts("LASER INDEX=0 STATUS=") || starts("LASER INDEX=1 STATUS=")) && flag(21)) ||
                   (starts("LIGHT INDEX=0 STATUS=") && flag(21)) || (starts("PSLIGHT INDEX=") && Digits(c, 14)) ||
                   (starts("HIGHCONTRAST STATUS=") && flag(20));
        default:
            return false;  // nothing may go to a box that is not connected
    }
}

class Run {
public:
    Run() : line_(std::make_shared<SocketLine>()) {
        veredodiz::QORControllerOptions options;
        // The harness stands in for the port search; should one start, it finds nothing.
        options.serial.searchDirectory = "/nonexistent/qor-controller-fuzzer";
        options.serial.lineControl = line_;
        auto& t = options.serial.timings;
        // The box's bytes wait in the line before each operation: a few
        // attempts find them, and a missing answer fails fast.
        t.anyMsgAttempts = 4;
        t.cycleReadRetries = t.searchReadRetries = 2;
        t.pulseStep = t.identifyWait = t.searchReadWait = t.cycleReadWait = t.anyMsgSleep = t.responseSleep =
            std::chrono::milliseconds(0);
        options.clock.now = [this] { return now_; };
        controller_ = std::make_unique<veredodiz::QORController>(devicehub::SerialSettings{}, "Control", options);
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) Fail("socketpair");
        driverEnd_ = pair[0];
        box_ = pair[1];
    }

    ~Run() {
        Guard([&] { controller_->DeInit(); });
        Drain();
        ::close(box_);
        if (driverEnd_ >= 0) ::close(driverEnd_);
    }

    void Feed(const std::uint8_t* data, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) {
            if (data[i] != 0xFF) {
                pending_.push_back(static_cast<char>(data[i]));
                continue;
            }
            if (++i == size) break;
            if (data[i] == 0xFF) {
                pending_.push_back(static_cast<char>(0xFF));
                continue;
            }
            const char op = static_cast<char>(data[i]);
            int argument = 0;
            if ((op == 'S' || op == 'T') && i + 1 < size) argument = static_cast<std::int8_t>(data[++i]);
            Flush();
            // Reading what the driver wrote costs a call: often enough that
            // the line never fills, and always before the line changes.
            if (op == 'P' || ++operations_ % 16 == 0) Drain();
            RunOperation(op, argument);
        }
        Flush();
    }

private:
    // Errors are the handlers' answers to a box that says the wrong things:
    // the hub logs them. Anything else escaping is a finding.
    template <class Step>
    static void Guard(Step step) {
        try {
            step();
        } catch (const std::exception&) {
        }
    }

    std::shared_ptr<veredodiz::QORControllerHandler> Handler() { return controller_->GetHandler(); }
    bool Up() { return controller_->driver->GetStatus()->type == modcontrol::ModuleStatusType::Connected; }

    void RunOperation(char op, int argument) {
        switch (op) {
            case 'P':  // plug the line in: the driver identifies it, the status poll connects it
                if (driverEnd_ < 0) return;
                if (controller_->driver->AdoptLine(std::exchange(driverEnd_, -1))) {
                    Guard([&] { controller_->Reconnect(); });
                    adoptedVersion_ = controller_->driver->GetStatus()->protocolVersion;
                }
                return;
            case 'R':  // a status poll while connected (one that finds the link down starts a search thread)
                if (!Up()) return;
                return Guard([&] { controller_->Reconnect(); });
            case 'C':
                return Guard([&] { controller_->Cycle(); });
            case 'L':
            case 'l':
                return Guard([&] { Handler()->SetLaser(op == 'L'); });
            case 'F':
            case 'f':
                return Guard([&] { Handler()->SetPhotoLight(op == 'F'); });
            case 'H':
            case 'h':
                return Guard([&] { Handler()->SetHighContrast(op == 'H'); });
            case 'S':
                return Guard([&] { Handler()->SetRingLight(argument); });
            case 'E':
                return Guard([&] {
                    auto handler = Handler();
                    if (handler->GetPedalPushed() && handler->GetPedalPushed()) Fail("a pedal press read twice");
                });
            case 'K':
                return Guard([&] {
                    const auto caps = Handler()->GetCapabilities();
                    if (adoptedVersion_ == ProtocolVersion::Legacy &&
                        (caps.pedal || caps.lightCount || caps.psLightCount || caps.laserCount))
                        Fail("a first-version box reported more than high contrast");
                });
            case 'I':
                return (void)Handler()->IsConnected();
            case 'T':  // time passes (for the laser auto-off)
                now_ += std::chrono::milliseconds(20 * (argument & 0x7F));
                return;
            case 'D':
                return Guard([&] { controller_->DeInit(); });
            default:
                return;
        }
    }

    // The box's bytes so far reach the line.
    void Flush() {
        std::size_t at = 0;
        while (at < pending_.size()) {
            const ssize_t n = ::send(box_, pending_.data() + at, pending_.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n <= 0) break;  // a full line loses the rest, as a box talking to nobody would
            at += static_cast<std::size_t>(n);
        }
        pending_.clear();
    }

    // What the driver wrote to the box: only whole commands of the version it connected.
    void Drain() {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(box_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0) break;
            sent_.append(buffer, static_cast<std::size_t>(n));
        }
        std::size_t start = 0;
        for (std::size_t end = sent_.find(';'); end != std::string::npos; end = sent_.find(';', start)) {
            const std::string command = sent_.substr(start, end - start);
            if (!IsCommand(adoptedVersion_, command)) Fail("unexpected command sent: " + command);
            start = end + 1;
        }
        sent_.erase(0, start);
        if (sent_.size() > 64) Fail("a command without its ';'");
    }

    std::shared_ptr<SocketLine> line_;
    std::unique_ptr<veredodiz::QORController> controller_;
    std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    int driverEnd_ = -1;  // until the plug hands it to the driver
    int box_ = -1;
    std::string pending_;
    std::string sent_;
    unsigned operations_ = 0;
    ProtocolVersion adoptedVersion_ = ProtocolVersion::Unknown;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A box end closed under a write must give an error, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Run run;
    run.Feed(data, size);
    return 0;
}
