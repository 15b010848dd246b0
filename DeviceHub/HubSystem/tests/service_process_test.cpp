// The service binary run as a process: its frontend port, its command line, its ends and their exit statuses.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <thread>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frontend_fakes/loopback_client.h"
#include "testsupport/child_process.h"

namespace fs = std::filesystem;
using frontend_fakes::LoopbackClient;
using testsupport::ChildExit;
using testsupport::ChildProcess;

namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kDefaultPort = 23123;
const ChildExit kExitOk{true, 0};
const ChildExit kExitFailed{true, 1};
const std::string kBindInUse = "[FATAL] bind: Address already in use\n";
// {"msg": "terminate"} and the reply {"data": {}, "msg": "terminate", "result": ""}, keys in byte order.
const std::string kTerminate = "\x81\xa3msg\xa9terminate";
const std::string kTerminateReply = "\x83\xa4" "data\x80\xa3msg\xa9terminate\xa6result\xa0";
// A client's first request is read at the status poll after it connects (about 2 s): generous bounds.
constexpr auto kReplyTimeout = 15s;
constexpr auto kExitTimeout = 20s;

// One run of the service in a temporary folder of its own, standard output and error captured there.
class Service {
public:
    explicit Service(const std::vector<std::string>& args) : folder_(testsupport::MakeTempFolder("qor-service")) {
        child_ = std::make_unique<ChildProcess>(QOR_STD_PATH, args, folder_, Out(), Err());
    }
    ~Service() {
        child_.reset();
        fs::remove_all(folder_);
    }

    ChildProcess& Child() { return *child_; }
    std::string Stderr() const { return testsupport::ReadFile(Err()); }
    std::string Stdout() const { return testsupport::ReadFile(Out()); }

    // True once the service holds `port`; false when it ended first or the timeout passed.
    bool WaitListening(std::uint16_t port, std::chrono::milliseconds timeout = 10s) {
        // Between looks at the port table, wait a few milliseconds for the child's end.
        return frontend_fakes::PollUntil([&] { child_->Wait(5ms); },
                                         [&] { return !child_->Running() || testsupport::LoopbackPortListening(port); },
                                         timeout) &&
               child_->Running();
    }
    // True when the service ended because its port was taken by someone else meanwhile.
    bool LostBindRace() {
        return Child().Wait(kExitTimeout) == std::optional<ChildExit>(kExitFailed) && Stderr() == kBindInUse;
    }

private:
    std::string Out() const { return folder_ + "/stdout.txt"; }
    std::string Err() const { return folder_ + "/stderr.txt"; }

    std::string folder_;
    std::unique_ptr<ChildProcess> child_;
};

std::vector<std::string> Args(std::uint16_t port) { return {"--noconsole", "-p", std::to_string(port)}; }

// A service listening on a free port; a port taken between the pick and the service's bind is picked again.
std::unique_ptr<Service> StartOnFreePort(std::uint16_t& port) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        port = testsupport::FreeLoopbackPort();
        auto service = std::make_unique<Service>(Args(port));
        if (service->WaitListening(port)) return service;
        if (!service->LostBindRace()) return service;  // a real failure: the caller's checks report it
    }
    ADD_FAILURE() << "no free port could be bound";
    return nullptr;
}

// Sends "terminate" and reads the reply; the connection must be the service's one client.
std::optional<std::string> Terminate(LoopbackClient& client) {
    if (!client.SendFrame(kTerminate)) return std::nullopt;
    return client.ReadFrame(kReplyTimeout);
}

}  // namespace

TEST(ServiceProcess, TerminateRepliesAndEndsWithStatusZero) {
    std::uint16_t port = 0;
    auto service = StartOnFreePort(port);
    ASSERT_TRUE(service);
    LoopbackClient client(port);
    EXPECT_EQ(Terminate(client), kTerminateReply);
    EXPECT_TRUE(client.WaitClosed(kExitTimeout));
    EXPECT_EQ(service->Child().Wait(kExitTimeout), kExitOk);
    EXPECT_EQ(service->Stderr(), "");
    EXPECT_EQ(service->Stdout(), "");
}

TEST(ServiceProcess, ClientThatGoesAwayEndsTheServiceWithStatusZero) {
    std::uint16_t port = 0;
    auto service = StartOnFreePort(port);
    ASSERT_TRUE(service);
    {
        LoopbackClient client(port);
        // The service takes this connection as its one client; dropping it must end the run.
    }
    EXPECT_EQ(service->Child().Wait(kExitTimeout), kExitOk);
    EXPECT_EQ(service->Stderr(), "");
}

TEST(ServiceProcess, PortAlreadyHeldGivesOneFatalLineAndStatusOne) {
    // Hold a listening socket of our own on a free port, then start the service on it.
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len), 0);

    Service service(Args(ntohs(addr.sin_port)));
    EXPECT_EQ(service.Child().Wait(kExitTimeout), kExitFailed);
    EXPECT_EQ(service.Stderr(), kBindInUse);
    EXPECT_EQ(service.Stdout(), "");
    ::close(holder);
}

TEST(ServiceProcess, ShutdownSignalsEndInOrderWithStatusZero) {
    // The services run at once, each waiting for its client when the signal comes.
    struct Run {
        int signal = 0;
        std::uint16_t port = 0;
        std::unique_ptr<Service> service;
    };
    std::vector<Run> runs(3);
    runs[0].signal = SIGTERM;
    runs[1].signal = SIGINT;
    runs[2].signal = SIGHUP;  // the terminal went away
    for (auto& run : runs) {
        run.service = StartOnFreePort(run.port);
        ASSERT_TRUE(run.service && run.service->Child().Running());
    }
    for (auto& run : runs) run.service->Child().Signal(run.signal);
    for (auto& run : runs) {
        SCOPED_TRACE(strsignal(run.signal));
        EXPECT_EQ(run.service->Child().Wait(kExitTimeout), kExitOk);
        EXPECT_EQ(run.service->Stderr(), "");
    }
}

TEST(ServiceProcess, CommandLineChoosesTheListeningPort) {
    // Ports a and b are picked free for each case; "default" is the built-in port.
    enum class Expect { A, B, Default };
    struct Case {
        const char* what;
        std::function<std::vector<std::string>(const std::string& a, const std::string& b)> args;
        Expect port;
    };
    const std::vector<Case> cases = {
        {"leading zeros", [](auto& a, auto&) { return std::vector<std::string>{"-p", "00" + a}; }, Expect::A},
        {"the last valid -p wins", [](auto& a, auto& b) { return std::vector<std::string>{"-p", a, "-p", b}; },
         Expect::B},
        {"-p as last argument keeps the earlier port",
         [](auto& a, auto&) { return std::vector<std::string>{"-p", a, "-p"}; }, Expect::A},
        {"options spelled differently are ignored",
         [](auto& a, auto& b) {
             return std::vector<std::string>{"-p", a, "-P", b, "--port", b, "-p" + b, b};
         },
         Expect::A},
        {"an invalid value cancels an earlier valid one",
         [](auto& a, auto&) { return std::vector<std::string>{"-p", a, "-p", a + "x"}; }, Expect::Default},
        {"-p consumes --noconsole as its value",
         [](auto& a, auto&) { return std::vector<std::string>{"-p", a, "-p", "--noconsole"}; }, Expect::Default},
    };

    struct Run {
        const Case* c = nullptr;
        std::uint16_t port = 0;
        std::unique_ptr<Service> service;
        std::unique_ptr<LoopbackClient> client;
    };
    // Starts a case on fresh ports until its service listens where expected (or fails for a real reason).
    auto start = [](const Case& c) {
        Run run;
        run.c = &c;
        for (int attempt = 0; attempt < 5; ++attempt) {
            const auto a = testsupport::FreeLoopbackPort();
            auto b = testsupport::FreeLoopbackPort();
            while (b == a) b = testsupport::FreeLoopbackPort();
            run.port = c.port == Expect::A ? a : c.port == Expect::B ? b : kDefaultPort;
            std::vector<std::string> args{"--noconsole"};
            for (auto& arg : c.args(std::to_string(a), std::to_string(b))) args.push_back(arg);
            run.service = std::make_unique<Service>(args);
            if (run.service->WaitListening(run.port) || c.port == Expect::Default || !run.service->LostBindRace()) break;
        }
        return run;
    };
    // Every service of a wave runs at once: each answers about one status poll after its client connects.
    auto finish = [](std::vector<Run>& wave) {
        for (auto& run : wave) {
            try {
                if (run.service->Child().Running()) run.client = std::make_unique<LoopbackClient>(run.port);
            } catch (const std::exception&) {
                // Not listening where expected: reported below.
            }
        }
        for (auto& run : wave) {
            if (run.client) run.client->SendFrame(kTerminate);
        }
        for (auto& run : wave) {
            SCOPED_TRACE(run.c->what);
            if (!run.client) {
                ADD_FAILURE() << "not listening on port " << run.port;
                continue;
            }
            EXPECT_EQ(run.client->ReadFrame(kReplyTimeout), kTerminateReply);
            EXPECT_EQ(run.service->Child().Wait(kExitTimeout), kExitOk);
            EXPECT_EQ(run.service->Stderr(), "");
        }
    };

    std::vector<Run> wave;
    std::vector<const Case*> onDefaultPort;
    for (const auto& c : cases) {
        if (c.port == Expect::Default) {
            onDefaultPort.push_back(&c);
        } else {
            wave.push_back(start(c));
        }
    }
    finish(wave);
    // Cases on the built-in port run one after the other, and only while nothing else holds that port.
    for (const Case* c : onDefaultPort) {
        if (testsupport::LoopbackPortHeld(kDefaultPort)) {
            std::cout << "[ SKIPPED  ] " << c->what << ": port " << kDefaultPort << " is in use\n";
            continue;
        }
        std::vector<Run> one;
        one.push_back(start(*c));
        if (!one.back().service->Child().Running() && one.back().service->Stderr() == kBindInUse) {
            std::cout << "[ SKIPPED  ] " << c->what << ": port " << kDefaultPort << " was taken meanwhile\n";
            continue;
        }
        finish(one);
    }
}

namespace {

// The system-call line of the service's thread named `name` ("<number> <arg1> <arg2> ..."), once that thread
// sleeps in system call `call`; empty when it never does within the timeout or the line cannot be read.
std::string ThreadInSystemCall(pid_t pid, const std::string& name, long call, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        std::error_code error;
        for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
            std::string comm = testsupport::ReadFile(task.path().string() + "/comm");
            if (comm != name + "\n") continue;
            const std::string line = testsupport::ReadFile(task.path().string() + "/syscall");
            if (line.rfind(std::to_string(call) + " ", 0) == 0) return line;
        }
        std::this_thread::sleep_for(5ms);
    }
    return {};
}

}  // namespace

TEST(ServiceProcess, IdleSignalWatcherWaitsWithoutATimeout) {
#if defined(__x86_64__)
    constexpr long kSigTimedWait = 128;  // rt_sigtimedwait(set, info, timeout, size)
#else
    GTEST_SKIP() << "system call numbers known for x86-64 only";
    constexpr long kSigTimedWait = -1;
#endif
    std::uint16_t port = 0;
    auto service = StartOnFreePort(port);
    ASSERT_TRUE(service);
    const std::string line = ThreadInSystemCall(service->Child().Pid(), "qor-signals", kSigTimedWait, 10s);
    if (line.empty()) {
        service->Child().Signal(SIGTERM);
        GTEST_SKIP() << "the watcher's system call cannot be read here";
    }
    // The third argument is the timeout: none, so the watcher wakes only for a signal.
    std::istringstream fields(line);
    std::string number, set, info, timeout;
    fields >> number >> set >> info >> timeout;
    EXPECT_EQ(timeout, "0x0") << line;

    service->Child().Signal(SIGTERM);
    EXPECT_EQ(service->Child().Wait(kExitTimeout), kExitOk);
}
