// The POSIX line-control calls.
#include "devicedrivers/line_control.h"

#include <sys/ioctl.h>

namespace devicehub {
namespace {

// Each method returns false when its ioctl fails; FIONREAD reports how many received bytes wait
// unread.
class Posix final : public LineControl {
public:
    bool GetModemBits(int fd, int& bits) override { return ::ioctl(fd, TIOCMGET, &bits) != -1; }
    bool SetModemBits(int fd, int bits) override { return ::ioctl(fd, TIOCMSET, &bits) != -1; }
    bool BytesWaiting(int fd, int& count) override { return ::ioctl(fd, FIONREAD, &count) != -1; }
};

}  // namespace

std::shared_ptr<LineControl> PosixLineControl() {
    // Built once, thread-safely; every caller shares this one stateless object.
    static const auto instance = std::make_shared<Posix>();
    return instance;
}

}  // namespace devicehub
