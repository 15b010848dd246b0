// The pseudo-terminal controller box used by the controller tests.
#include "testsupport/fake_controller.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace testsupport {
namespace {

// errno is read when the exception is built, so call this right after the failing system call,
// before anything else can change errno.
[[noreturn]] void Fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// Reads the /proc/self/fd link to name the device behind fd. Any error gives an empty string
// rather than an exception.
std::string DeviceOf(int fd) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    return ec ? std::string() : target.string();
}

// Bytes waiting to be read on fd, or -1 when the ioctl fails, for example on a closed descriptor.
int InputCount(int fd) {
    int n = 0;
    return ::ioctl(fd, FIONREAD, &n) == -1 ? -1 : n;
}

}  // namespace

// The box is live as soon as it is built: the pseudo-terminal is open, the link exists and the
// serving thread runs.
FakeController::FakeController(std::string directory, std::string linkName, FakeProtocol protocol,
                               std::string greeting)
    : link_(directory + "/" + linkName), protocol_(protocol) {
    Open(greeting);
}

FakeController::~FakeController() { Close(); }

std::string FakeController::V1Greeting() { return "QOR Board;"; }

// Each capability message gets its own terminator. For example, {"CAPABILITY PEDAL"} gives "QOR V4
// QORDRZIK;READY;CAPABILITY PEDAL;".
std::string FakeController::V4Greeting(const std::vector<std::string>& capabilityMessages) {
    std::string out = "QOR V4 QORDRZIK;READY;";
    for (const auto& m : capabilityMessages) out += m + ";";
    return out;
}

std::vector<std::string> FakeController::FullCapabilityList() {
    return {"CAPABILITY PEDAL",           "CAPABILITY HIGHCONTRAST",  "CAPABILITY LIGHT COUNT=1",
            "CAPABILITY PSLIGHT COUNT=6", "CAPABILITY LASER COUNT=2", "CAPABILITY ENDLIST"};
}

// Order matters. The slave is opened and set to raw mode before anything is written. The greeting
// is queued before the link exists. The serving thread starts last, once all descriptors are
// valid.
void FakeController::Open(const std::string& greeting) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0) Fail("posix_openpt");
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) Fail("unlockpt");
    slavePath_ = ::ptsname(master_);
    slave_ = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY);
    if (slave_ < 0) Fail("open slave");
    // Raw mode as the driver sets it, so bytes are neither echoed nor held
    // back for a line end; and nothing of an earlier line may leak in.
    termios tio{};
    ::tcgetattr(slave_, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave_, TCSANOW, &tio);
    ::tcflush(slave_, TCIOFLUSH);
    // The serving thread polls this pipe next to the master; a byte on it pauses or stops the
    // thread.
    if (::pipe(wake_) != 0) Fail("pipe");
    {
        // Per-connection state is reset, so a replugged box answers the V1 probe again and starts
        // with no partial command. received_ is not cleared here and carries over across Plug.
        std::lock_guard<std::mutex> lock(mutex_);
        probed_ = false;
        reading_ = true;
        pendingCommand_.clear();
    }
    // Greet before the link appears, so no search can read while we wait.
    if (!greeting.empty()) Send(greeting);
    // create_symlink fails when the name exists, so a link left by an earlier box is removed
    // first.
    std::filesystem::remove(link_);
    std::filesystem::create_symlink(slavePath_, link_);
    thread_ = std::thread(&FakeController::Serve, this);
}

// Returns at once when already closed. Any byte other than 'p' tells Serve to exit. The thread is
// joined before any descriptor is closed, so it never polls a closed or reused descriptor. The
// link is removed with an error code, so a missing link does not throw.
void FakeController::Close() {
    if (master_ < 0) return;
    const char stop = 'x';
    (void)!::write(wake_[1], &stop, 1);
    if (thread_.joinable()) thread_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
    ::close(slave_);
    ::close(master_);
    master_ = slave_ = -1;
    std::error_code ec;
    std::filesystem::remove(link_, ec);
}

void FakeController::Unplug() { Close(); }

// Serve answers 'p' by dropping the master from its poll. The wait ends after 5 s even if that has
// not happened, and the outcome is not reported.
void FakeController::StopReading() {
    const char pause = 'p';
    (void)!::write(wake_[1], &pause, 1);
    // Returns once the box no longer reads, so nothing written after this is taken.
    std::unique_lock<std::mutex> lock(mutex_);
    received_cv_.wait_for(lock, std::chrono::seconds(5), [&] { return !reading_; });
}

// A full reconnect: a new pseudo-terminal with a new slave path, and the link moves to it.
void FakeController::Plug(std::string greeting) {
    Close();
    Open(greeting);
}

void FakeController::Plug(std::string greeting, FakeProtocol protocol) {
    Close();  // the serving thread is gone, so the version can change
    protocol_ = protocol;
    Open(greeting);
}

std::string FakeController::SlavePath() { return slavePath_; }

// Loops over short writes and retries when interrupted. Any other error throws.
void FakeController::WriteAll(const std::string& bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.data() + off, bytes.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail("write master");
        }
        off += static_cast<std::size_t>(n);
    }
}

// The target counts bytes that were already waiting, so earlier unread input does not end the wait
// too soon. After 5 s it gives up silently.
void FakeController::Send(const std::string& bytes) {
    const int before = InputCount(slave_);
    WriteAll(bytes);
    // The line discipline moves bytes over asynchronously: wait until the
    // driver can see all of them.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (InputCount(slave_) < before + static_cast<int>(bytes.size()) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
}

std::string FakeController::Received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

void FakeController::ClearReceived() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Swapping with an empty string also frees the buffer's storage, which clear would keep.
    std::string().swap(received_);
}

// count is measured against everything received since the last ClearReceived, not only bytes that
// arrive after this call.
bool FakeController::WaitForReceived(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return received_cv_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
}

void FakeController::SetProbeAnswer(std::string answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    probeAnswer_ = std::move(answer);
}

void FakeController::SetAnswer(std::string answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = std::move(answer);
}

void FakeController::SetAnswerFor(std::string keyword, std::string answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answersFor_[std::move(keyword)] = std::move(answer);
}

// In V1, only the first "31" after Open gets the probe answer; every other command gets no reply.
// In V4, the keyword is the text before the first space: "LIGHT 1 ON" looks up "LIGHT", and falls
// back to answer_ when the keyword has no entry. An empty reply writes nothing, and a non-empty
// one gets ';' appended. The write happens after the lock is released.
void FakeController::Answer(const std::string& command) {
    std::string reply;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (protocol_ == FakeProtocol::V1) {
            if (command == "31" && !probed_) {
                probed_ = true;
                reply = probeAnswer_;
            }
        } else {
            const auto it = answersFor_.find(command.substr(0, command.find(' ')));
            reply = it != answersFor_.end() ? it->second : answer_;
        }
    }
    if (!reply.empty()) WriteAll(reply + ";");
}

void FakeController::Serve() {
    pollfd fds[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    char buf[512];
    for (;;) {
        // An interrupted poll is retried; any other poll error ends the thread.
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The wake pipe is checked before master data. A failed read or any byte but 'p' ends the
        // thread.
        if (fds[1].revents) {
            char control = 'x';
            if (::read(wake_[0], &control, 1) != 1 || control != 'p') return;
            fds[0].fd = -1;  // poll leaves a negative descriptor alone
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Cleared under the lock and then signalled, so StopReading's predicate sees the
                // change.
                reading_ = false;
            }
            received_cv_.notify_all();
            continue;
        }
        if (!(fds[0].revents & POLLIN)) continue;
        const ssize_t n = ::read(master_, buf, sizeof buf);
        // A failed or empty read is ignored, and polling resumes.
        if (n <= 0) continue;
        std::vector<std::string> commands;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            received_.append(buf, static_cast<std::size_t>(n));
            pendingCommand_.append(buf, static_cast<std::size_t>(n));
            // Splits on ';' and keeps the unterminated tail for the next read. For example,
            // pending "A;B" yields command "A" and keeps "B".
            for (auto end = pendingCommand_.find(';'); end != std::string::npos;
                 end = pendingCommand_.find(';')) {
                commands.push_back(pendingCommand_.substr(0, end));
                pendingCommand_.erase(0, end + 1);
            }
        }
        // Answers are sent after the lock is released, because Answer takes mutex_ itself, and
        // std::mutex is not recursive.
        received_cv_.notify_all();
        for (const auto& c : commands) Answer(c);
    }
}

// Fails only when fd is unusable, as the FIONREAD check shows. On success it reports kInitialBits,
// whatever was written before.
bool PtyLineControl::GetModemBits(int fd, int& bits) {
    if (InputCount(fd) < 0) return false;
    bits = kInitialBits;
    return true;
}

// The hook is copied under the lock and called without it, so a hook may call OnModemWrite or
// Writes without deadlock. The write is recorded after the hook runs. The result is always true.
bool PtyLineControl::SetModemBits(int fd, int bits) {
    const std::string device = DeviceOf(fd);
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hook = hook_;
    }
    if (hook) hook(device);
    std::lock_guard<std::mutex> lock(mutex_);
    writes_.push_back({device, bits});
    return true;
}

// count is -1 on failure, which makes the result false.
bool PtyLineControl::BytesWaiting(int fd, int& count) {
    count = InputCount(fd);
    return count >= 0;
}

std::vector<PtyLineControl::ModemWrite> PtyLineControl::Writes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
}

void PtyLineControl::OnModemWrite(std::function<void(const std::string&)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    hook_ = std::move(hook);
}

// mkdtemp replaces the XXXXXX in place, through the string's writable buffer.
TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qor-serial-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp");
    path_ = pattern;
}

// Removal uses an error code, so a destructor never throws if the directory is already gone.
TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace testsupport
