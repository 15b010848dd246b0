// Modem-line and input-count calls on a serial descriptor, behind a small interface so tests can stand in.
#pragma once

#include <memory>

namespace devicehub {

// The three terminal ioctls the serial driver needs. The default forwards to
// POSIX; a pseudo-terminal answers TIOCMGET/TIOCMSET with ENOTTY, so tests on
// one install their own. Implementations must be callable from any thread.
class LineControl {
public:
    virtual ~LineControl() = default;
    // TIOCMGET: false when the call fails.
    virtual bool GetModemBits(int fd, int& bits) = 0;
    // TIOCMSET: false when the call fails.
    virtual bool SetModemBits(int fd, int bits) = 0;
    // FIONREAD: false when the call fails.
    virtual bool BytesWaiting(int fd, int& count) = 0;
};

// The plain POSIX calls.
std::shared_ptr<LineControl> PosixLineControl();

}  // namespace devicehub
