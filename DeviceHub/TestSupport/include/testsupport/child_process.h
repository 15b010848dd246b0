// Runs a program as a child process for process-level tests: own working folder, output captured to files.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

using namespace std::chrono_literals;

// How a child ended: its exit status, or the signal that killed it.
struct ChildExit {
    bool exited = false;  // ended by exit(); else by a signal
    int code = 0;         // exit status or signal number

    bool operator==(const ChildExit&) const = default;
};

// Starts `program` with `args` in `workdir`; standard input reads /dev/null, standard output and error go
// to the files `stdoutFile` and `stderrFile`. The destructor kills a child that still runs and reaps it.
// One test thread at a time.
class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& args, const std::string& workdir,
                 const std::string& stdoutFile, const std::string& stderrFile);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The child's end, once it has come; nothing when the timeout passes first.
    std::optional<ChildExit> Wait(std::chrono::milliseconds timeout = 20s);
    // True while the child has not ended (reaps it when it has).
    bool Running();
    void Signal(int signal) const;
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::optional<ChildExit> exit_;
};

// A port on 127.0.0.1 that was free a moment ago (bound as port 0, then released). Another process may
// take it before the caller binds it: callers retry with a new port.
std::uint16_t FreeLoopbackPort();

// True when something holds `port` on 127.0.0.1 (binding it fails with "address in use").
bool LoopbackPortHeld(std::uint16_t port);

// True when a socket listens on `port` of 127.0.0.1 or of every address (read from the kernel's table,
// so asking never disturbs a bind in progress).
bool LoopbackPortListening(std::uint16_t port);

// A new empty folder under the system's temporary folder.
std::string MakeTempFolder(const std::string& prefix);

// The whole content of a file; empty when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace testsupport
