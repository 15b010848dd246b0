// The service's entry point: command line, system, hub engine, and an orderly end.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core/utils/logger.hpp>

#include "hubsystem/hub_engine.h"
#include "hubsystem/qor_system/command_line.h"
#include "hubsystem/qor_system/qor_system.h"
#include "modcontrol/module_exception.h"
#include "terminal/terminal.h"

namespace {

// Waits for SIGINT or SIGTERM (blocked in every thread) and asks the system for
// the same orderly shutdown as "terminate": devices de-initialised, lasers and light off.
class SignalWatcher {
public:
    explicit SignalWatcher(std::shared_ptr<QORSTD_system> system) : system_(std::move(system)) {
        thread_ = std::thread([this] { Run(); });
    }
    ~SignalWatcher() {
        done_.store(true);
        thread_.join();
    }

private:
    void Run() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        const timespec wait{0, 100 * 1000 * 1000};
        while (!done_.load()) {
            if (sigtimedwait(&set, nullptr, &wait) > 0) system_->RequestShutdown();
        }
    }

    std::shared_ptr<QORSTD_system> system_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

void BlockShutdownSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A client that goes away mid-send must not end the process.
    signal(SIGPIPE, SIG_IGN);
}

int Fatal(const std::string& text) {
    std::cerr << "[FATAL] " << text << std::endl;
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const auto commandLine = veredodiz::ScanCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    // Threads started from here on inherit the mask, so only the watcher takes the signals.
    BlockShutdownSignals();
    try {
        auto system = std::make_shared<QORSTD_system>(commandLine.port);
        // The console joins here once it exists; "--noconsole" already runs without one.
        std::shared_ptr<terminal::Terminal<QORSTD_system>> console;
        auto engine = std::make_shared<hubsystem::HubEngine<QORSTD_system>>(system, console);
        cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
        SignalWatcher watcher(system);
        std::thread hub(&hubsystem::HubEngine<QORSTD_system>::HubSystemThread, engine.get());
        hub.join();
        return 0;
    } catch (const modcontrol::ModuleException& e) {
        return Fatal(e.message);
    } catch (const std::exception& e) {
        return Fatal(e.what());
    } catch (...) {
        return Fatal("Unknown error");
    }
}
