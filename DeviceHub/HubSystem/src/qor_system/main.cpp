// The service's entry point: command line, system, hub engine, and an orderly end.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core/utils/logger.hpp>

#include "guicore/gui_manager.h"
#include "hubsystem/hub_engine.h"
#include "hubsystem/qor_system/command_line.h"
#include "hubsystem/qor_system/qor_settings.h"
#include "hubsystem/qor_system/qor_system.h"
#include "modcontrol/module_exception.h"
#include "terminal/terminal.h"

namespace {

// The signals that end the service in order, like "terminate": devices
// de-initialised, lasers and light off, the terminal given back.
sigset_t ShutdownSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

// Takes the shutdown signals (blocked in every thread) and asks the system for
// an orderly shutdown. It sleeps in the wait until a signal comes; its
// destructor wakes it once with a signal of the set.
class SignalWatcher {
public:
    explicit SignalWatcher(std::shared_ptr<QORSTD_system> system) : system_(std::move(system)) {
        thread_ = std::thread([this] { Run(); });
        pthread_setname_np(thread_.native_handle(), "qor-signals");
    }
    ~SignalWatcher() {
        done_.store(true);
        pthread_kill(thread_.native_handle(), SIGTERM);
        thread_.join();
    }

private:
    void Run() {
        const sigset_t set = ShutdownSignals();
        while (true) {
            int signal = 0;
            const int error = sigwait(&set, &signal);
            if (done_.load()) return;
            if (error == 0) system_->RequestShutdown();
        }
    }

    std::shared_ptr<QORSTD_system> system_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

void BlockShutdownSignals() {
    const sigset_t set = ShutdownSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A client that goes away mid-send must not end the process.
    signal(SIGPIPE, SIG_IGN);
}

int Fatal(const std::string& text) {
    std::cerr << "[FATAL] " << text << std::endl;
    return 1;
}

// Builds and runs the service; the exit status. Main thread.
int Run(const veredodiz::CommandLine& commandLine) {
    // An error unwinds this block before its line is printed: the console is
    // destroyed first and has given the terminal back, so the line shows.
    try {
        auto system = std::make_shared<QORSTD_system>(commandLine.port);
        std::shared_ptr<terminal::Terminal<QORSTD_system>> console;
        if (!commandLine.noConsole) console = std::make_shared<terminal::Terminal<QORSTD_system>>(system, g_build_info);
        auto engine = std::make_shared<hubsystem::HubEngine<QORSTD_system>>(system, console);
        if (console) console->Start(false);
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

}  // namespace

int main(int argc, char** argv) {
    const auto commandLine = veredodiz::ScanCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    // Blocked before any thread starts (the console's and the hub's included): only the watcher takes them.
    BlockShutdownSignals();
    const int status = Run(commandLine);
    // The console's widgets hold the logger hub's sinks: they go while the hub's own statics still exist.
    guicore::GUIManager::rootElement_.reset();
    return status;
}
