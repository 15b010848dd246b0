// A controller box on a pseudo-terminal for tests: answers both protocol versions and records what it receives.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devicedrivers/line_control.h"

namespace testsupport {

enum class FakeProtocol { V1, V4 };

// The box holds the master side of a pseudo-terminal; the driver reaches the
// slave through a symlink `directory/linkName`. A box has no modem-line reset
// on a pseudo-terminal, so what it says at power-up (`greeting`) is written
// when it is plugged and waits in the line until the driver reads it.
// Commands are answered from a thread of the box's own; every other call is
// for the test thread.
class FakeController {
public:
    FakeController(std::string directory, std::string linkName, FakeProtocol protocol,
                   std::string greeting);
    ~FakeController();
    FakeController(const FakeController&) = delete;
    FakeController& operator=(const FakeController&) = delete;

    // Greetings: a first-version box's identification alone; a second-version
    // box's identification, a ready line and its capability list (each
    // message given without ';').
    static std::string V1Greeting();
    static std::string V4Greeting(const std::vector<std::string>& capabilityMessages);
    static std::vector<std::string> FullCapabilityList();

    // Writes bytes to the driver and returns once they wait in its input queue.
    void Send(const std::string& bytes);
    // Every byte received since construction (or since ClearReceived).
    std::string Received();
    // Forgets the bytes received so far (for long runs).
    void ClearReceived();
    // Waits until at least `count` bytes were received; false on timeout.
    bool WaitForReceived(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // First version: the answer (without ';') to the first "31;"; empty: no answer.
    void SetProbeAnswer(std::string answer);
    // Second version: the answer (without ';') to every command; empty: no answer.
    void SetAnswer(std::string answer);
    // Second version: the answer to commands whose first word is `keyword`,
    // in place of the common one; empty: no answer.
    void SetAnswerFor(std::string keyword, std::string answer);

    // The box stops reading its line (a hung box): what the driver writes
    // piles up until the line's buffer is full. Until the next Plug.
    void StopReading();

    // Pulls the cable: the line closes and the symlink goes.
    void Unplug();
    // Plugs a fresh line in under the same symlink; the box greets again.
    void Plug(std::string greeting);
    // The same with a box of the other protocol version in place of this one.
    void Plug(std::string greeting, FakeProtocol protocol);

    // The slave device the symlink points to.
    std::string SlavePath();

private:
    void Open(const std::string& greeting);
    void Close();
    void Serve();
    void Answer(const std::string& command);
    void WriteAll(const std::string& bytes);

    const std::string link_;
    FakeProtocol protocol_;  // changed only while the box is unplugged
    int master_ = -1;
    int slave_ = -1;  // held open so the line keeps raw mode and can be inspected
    int wake_[2] = {-1, -1};
    std::string slavePath_;
    std::thread thread_;

    std::mutex mutex_;
    std::condition_variable received_cv_;
    std::string received_;
    std::string pendingCommand_;
    std::string probeAnswer_ = "ok";
    std::string answer_ = "OK";
    std::map<std::string, std::string> answersFor_;
    bool probed_ = false;
    bool reading_ = true;
};

// Line control for a pseudo-terminal: its modem lines cannot be read, so a
// line whose far end is still open (the byte count can be read) counts as
// alive. Records every modem-line write with the device it went to.
class PtyLineControl : public devicehub::LineControl {
public:
    struct ModemWrite {
        std::string device;
        int bits;
    };
    static constexpr int kInitialBits = 0x006;  // DTR and RTS raised

    bool GetModemBits(int fd, int& bits) override;
    bool SetModemBits(int fd, int bits) override;
    bool BytesWaiting(int fd, int& count) override;

    std::vector<ModemWrite> Writes();
    // Called (on the search thread) before each modem-line write.
    void OnModemWrite(std::function<void(const std::string& device)> hook);

private:
    std::mutex mutex_;
    std::vector<ModemWrite> writes_;
    std::function<void(const std::string&)> hook_;
};

// Makes a fresh empty folder under the system's temporary folder and removes it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace testsupport
