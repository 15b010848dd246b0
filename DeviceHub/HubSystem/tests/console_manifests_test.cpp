// The station's console menus and tasks on a real system in a temporary folder: key paths through the menus, simulation switches and grabs.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "camera_host/camera_host_manager.h"
#include "hubsystem/qor_system/console_manifests.h"
#include "hubsystem/qor_system/databank.h"
#include "hubsystem/qor_system/qor_system.h"
#include "pylon_standin/emulation.h"
#include "terminal/set_simulation_task.h"
#include "terminal/terminal.h"
#include "testsupport/fake_controller.h"
#include "testsupport/pty_screen.h"

namespace fs = std::filesystem;
using camera_host::CameraHostManager;
using console::KeyCode;
using console::KeyEvent;
using System = QORSTD_system;
using TaskPtr = std::shared_ptr<modcontrol::Task<System>>;

namespace {

// A system over a folder with the photos a.png and b.png and the profile set "set1"; no controller attached.
class ConsoleSystem : public ::testing::Test {
protected:
    // The emulated cameras and the camera-host registry are reset and the host factory is cleared
    // before the system is built. The serial search points at the empty ports folder, so no
    // controller is found.
    void SetUp() override {
        pylon_emu::Reset();
        CameraHostManager::Instance().Reset();
        CameraHostManager::SetHostFactory(nullptr);
        const fs::path root(data.path());
        fs::create_directories(root / "PhotoCam");
        cv::imwrite((root / "PhotoCam" / "a.png").string(), Photo(40));
        cv::imwrite((root / "PhotoCam" / "b.png").string(), Photo(90));
        fs::create_directories(root / "ProfileCams" / "set1");
        for (int i = 0; i < 2; ++i) cv::imwrite((root / "ProfileCams" / "set1" / (std::to_string(i) + ".png")).string(), Profile(i));
        SystemOptions options;
        options.dataDir = data.path();
        options.controller.serial.searchDirectory = ports.path();
        system = std::make_shared<System>(std::uint16_t{0}, options);
    }
    // The system is released first, then the shared registries, the reverse of the order SetUp
    // built them.
    void TearDown() override {
        system.reset();
        CameraHostManager::Instance().Reset();
        pylon_emu::Reset();
    }

    // Each photo is uniform except for pixel (1, 2), so an exact comparison also catches an image
    // that was flipped or shifted.
    static cv::Mat Photo(int value) {
        cv::Mat m(6, 8, CV_8UC3, cv::Scalar(value, value + 1, value + 2));
        m.at<cv::Vec3b>(1, 2) = cv::Vec3b(1, 2, 3);
        return m;
    }
    // Cameras differ in their background value and in the column of their bright marker (4 +
    // camera), so swapped cameras fail the comparison.
    static cv::Mat Profile(int camera) {
        cv::Mat m(12, 16, CV_8UC1, cv::Scalar(10 + camera));
        m.at<uchar>(3, 4 + camera) = 200;
        return m;
    }
    // The index comes from a fresh bank's own listing order, not from alphabetical order. A name
    // that is absent yields the size of the list.
    int PhotoIndex(const std::string& name) const {
        databank::CamDataBank bank("PhotoCam", ".png", data.path());
        return static_cast<int>(std::find(bank.names.begin(), bank.names.end(), name) - bank.names.begin());
    }
    // An exact match needs the same size, the same type and a largest element difference of zero.
    static bool Equal(const cv::Mat& a, const cv::Mat& b) {
        return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
    }
    static void Run(const TaskPtr& task, const std::shared_ptr<System>& system) { task->Process(system); }

    testsupport::TempDir data;
    testsupport::TempDir ports;
    std::shared_ptr<System> system;
};

}  // namespace

// The casts and menus below fix the order of the manifests: photo camera, frontend, controller,
// then profile cameras.
TEST_F(ConsoleSystem, ManifestsListTheFoldersAndBuildTheirMenus) {
    const auto manifests = system->GetTerminalManifests();
    ASSERT_EQ(manifests.size(), 4u);
    auto& photo = dynamic_cast<veredodiz::PhotoCamManifest<System>&>(*manifests[0]);
    std::vector<std::string> expected = {"a.png", "b.png", "FAKE ERROR"};
    std::vector<std::string> names = photo.simulationNames;
    // Only the image names are sorted, because the failure entry must stay last.
    std::sort(names.begin(), names.end() - 1);
    EXPECT_EQ(names, expected);
    EXPECT_EQ(manifests[1]->GetDynamicState(), nullptr);  // the frontend has no menu

    auto menu = std::dynamic_pointer_cast<statemachine::MenuDynamicState<System>>(manifests[0]->GetDynamicState());
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->title, "Device Menu");
    EXPECT_EQ(menu->enterKey, KeyCode::Right);
    EXPECT_EQ(menu->menuView->items, (std::vector<std::string>{"Simulation", "Operations"}));
    auto operations = std::dynamic_pointer_cast<statemachine::MenuDynamicState<System>>(menu->children[1]);
    ASSERT_TRUE(operations);
    EXPECT_EQ(operations->enterKey, KeyCode::Enter);
    EXPECT_EQ(operations->menuView->items, (std::vector<std::string>{" Grab ", " EMPTY ", " EMPTY ", " EMPTY "}));
    EXPECT_NE(manifests[0]->GetDynamicState(), menu);  // a new tree on every call

    auto profile = std::dynamic_pointer_cast<statemachine::MenuDynamicState<System>>(manifests[3]->GetDynamicState());
    ASSERT_TRUE(profile);
    auto profileOps = std::dynamic_pointer_cast<statemachine::MenuDynamicState<System>>(profile->children[1]);
    EXPECT_EQ(profileOps->menuView->items,
              (std::vector<std::string>{" Grab ", " Operation 2", " Operation 3", " Operation 4"}));
    auto sets = std::dynamic_pointer_cast<terminal::SimulationState<System, veredodiz::ProfileCamsSimTask<System>>>(
        profile->children[0]);
    ASSERT_TRUE(sets);
    // One section holds the live entry and the other holds one name per set folder.
    EXPECT_EQ(sets->list->sections, (std::vector<std::vector<std::string>>{{"* LIVE *"}, {"set1"}}));

    auto control = std::dynamic_pointer_cast<statemachine::MenuDynamicState<System>>(manifests[2]->GetDynamicState());
    ASSERT_TRUE(control);
    // The controller's menu has a Simulation entry and no Operations.
    EXPECT_EQ(control->menuView->items, (std::vector<std::string>{"Simulation"}));
}

// Each case starts a fresh console and screen and feeds one key per console cycle. It then checks
// the task the console holds and, in some cases, the screen.
TEST_F(ConsoleSystem, KeyPathsThroughTheMenusHandOverTheseTasks) {
    using K = KeyCode;
    // A step with no key lets an action that was entered with Enter fire on the following cycle.
    const K none = K::None;
    struct Expect {
        std::string name;      // the pending task's name; "-" for no task at all
        bool on = false;       // for simulation tasks
        int index = 0;
    };
    struct Case {
        const char* what;
        std::vector<K> keys;  // one per console step
        Expect task;
        std::function<void(terminal::Terminal<System>&, const testsupport::PtyScreen&)> check = nullptr;
    };
    // The photo list shows "* LIVE *", then the images in the bank's order, then "FAKE ERROR".
    const int fake = 2;
    // From the root, one Down selects the photo camera, two the frontend, three the controller and
    // four the profile cameras. Right opens the device menu and Right again opens Simulation. Each
    // Down then moves one entry past live, and Enter chooses.
    const std::vector<Case> cases = {
        {"photo: the first image", {K::Down, K::Right, K::Right, K::Down, K::Enter}, {"PhotoCamSim", true, 0}},
        {"photo: live", {K::Down, K::Right, K::Right, K::Enter}, {"PhotoCamSim", false, 0}},
        {"photo: the failure entry", {K::Down, K::Right, K::Right, K::Down, K::Down, K::Down, K::Enter},
         {"PhotoCamSim", true, fake}},
        {"photo: moving stops at the last entry",
         {K::Down, K::Right, K::Right, K::Down, K::Down, K::Down, K::Down, K::Down, K::Enter},
         {"PhotoCamSim", true, fake}},
        {"photo: up from the first image is live", {K::Down, K::Right, K::Right, K::Down, K::Up, K::Enter},
         {"PhotoCamSim", false, 0}},
        {"photo: grab", {K::Down, K::Right, K::Down, K::Right, K::Enter, none}, {"PhotoCamGrab"}},
        {"photo: an empty action", {K::Down, K::Right, K::Down, K::Right, K::Down, K::Enter, none}, {""}},
        {"photo: an action fires only in the step after it was entered",
         {K::Down, K::Right, K::Down, K::Right, K::Enter}, {"-"}},
        {"profile: the set", {K::Down, K::Down, K::Down, K::Down, K::Right, K::Right, K::Down, K::Enter},
         {"ProfileCamsSim", true, 0}},
        {"profile: grab", {K::Down, K::Down, K::Down, K::Down, K::Right, K::Down, K::Right, K::Enter, none},
         {"ProfileCamsGrab"}},
        {"controller: dummy", {K::Down, K::Down, K::Down, K::Right, K::Right, K::Down, K::Enter},
         {"ControllerSim", true, 0}},
        {"controller: live after dummy",
         {K::Down, K::Down, K::Down, K::Right, K::Right, K::Down, K::Enter, K::Up, K::Enter},
         {"ControllerSim", false, 0}},
        {"frontend: no menu, Right does nothing", {K::Down, K::Down, K::Right, K::Enter}, {"-"},
         [](auto& console, auto& pty) {
             // Still at the root: the frontend opened nothing, and the area where a device menu's
             // title would be drawn stays blank.
             EXPECT_EQ(console.currentState->parent, nullptr);
             EXPECT_EQ(pty.Text(10, 17, 15), std::string(15, ' '));
         }},
        {"root: keys other than Up, Down and Right are ignored", {K::Enter, K::Left, K::Escape, K::Right}, {"-"},
         [](auto& console, auto& pty) {
             EXPECT_EQ(console.currentState->parent, nullptr);
             // The root view still shows the logger's title in its top line.
             EXPECT_EQ(pty.Text(0, 1, 8), "[Logger]");
         }},
        {"a device's menu shows unselected before it is entered", {K::Down, none}, {"-"},
         [](auto&, auto& pty) {
             EXPECT_EQ(pty.Text(10, 18, 13), "[Device Menu]");
             EXPECT_EQ(pty.Cell(11, 18).pair, 31);  // no entry selected
             EXPECT_EQ(pty.Cell(10, 17).pair, 1);   // not highlighted
         }},
        {"a menu left and entered again selects its first entry", {K::Down, K::Right, K::Down, K::Left, K::Right},
         {"-"},
         [](auto&, auto& pty) {
             // After leaving and entering again, the first entry is selected and the second is
             // not. The list titled Mode is drawn beside the menu.
             EXPECT_EQ(pty.Cell(11, 18).pair, 32);
             EXPECT_EQ(pty.Cell(12, 18).pair, 31);
             EXPECT_EQ(pty.Text(10, 34, 6), "[Mode]");  // the list beside the menu, at column 33
         }},
        {"a menu re-entered from its child keeps its entry", {K::Down, K::Right, K::Down, K::Right, K::Left},
         {"-"},
         [](auto&, auto& pty) {
             // Coming back from Operations with Left keeps Operations selected instead of going
             // back to the first entry.
             EXPECT_EQ(pty.Cell(12, 18).pair, 32);
             EXPECT_EQ(pty.Text(10, 34, 12), "[Operations]");
         }},
        {"the list remembers the last choice", {K::Down, K::Right, K::Right, K::Down, K::Enter, K::Left, K::Right},
         {"PhotoCamSim", true, 0},
         [](auto&, auto& pty) {
             EXPECT_EQ(pty.Cell(13, 34).pair, 34);  // the first image: marked and highlighted again
             EXPECT_EQ(pty.Cell(11, 34).pair, 31);
         }},
        {"back at the root with Left, Left", {K::Down, K::Right, K::Right, K::Left, K::Left, K::Up}, {"-"},
         [](auto& console, auto& pty) {
             EXPECT_EQ(console.currentState->parent, nullptr);
             // At the root, Up acts on the logger view, whose top line then shows the scrolling
             // marker.
             EXPECT_EQ(pty.Text(0, 73, 19), ">>>> SCROLLING <<<<");
         }},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new screen and console for each case, so no selection carries over between cases.
        testsupport::PtyScreen pty(35, 100, "xterm-256color", false);
        terminal::Terminal<System> console(system, "banner", pty.Options());
        for (const K key : c.keys) {
            // The key is placed in the slot the console reads on its next cycle, one key per
            // cycle.
            console.keySlot->store(KeyEvent{key, ' '});
            console.Cycle();
        }
        // "-" means no task may be pending. An empty name stands for an EMPTY menu action, which
        // still hands over a task.
        if (c.task.name == "-") {
            EXPECT_EQ(console.pending_task, nullptr);
        } else {
            ASSERT_NE(console.pending_task, nullptr);
            EXPECT_EQ(console.pending_task->name, c.task.name);
            // Only simulation tasks carry the on flag and the index; grab tasks are checked by
            // name alone.
            if (auto sim = std::dynamic_pointer_cast<terminal::SetSimulationTask<System>>(console.pending_task)) {
                EXPECT_EQ(sim->on, c.task.on);
                EXPECT_EQ(sim->index, c.task.index);
            }
        }
        if (c.check) c.check(console, pty);
    }
}

// Selecting b.png by its bank index and then grabbing writes Grabbed_0.png with b's pixels, since
// the folder held no grab yet.
TEST_F(ConsoleSystem, PhotoSimulationAndGrabSaveTheSimulatedImage) {
    const int b = PhotoIndex("b.png");
    Run(std::make_shared<veredodiz::PhotoCamSimTask<System>>(true, b), system);
    Run(std::make_shared<veredodiz::PhotoCamGrabTask<System>>(), system);
    const cv::Mat grabbed = cv::imread((fs::path(data.path()) / "PhotoCam" / "Grabbed_0.png").string(), cv::IMREAD_UNCHANGED);
    EXPECT_TRUE(Equal(grabbed, Photo(90)));

    // "FAKE ERROR", the entry after the images: the grab fails and writes nothing.
    Run(std::make_shared<veredodiz::PhotoCamSimTask<System>>(true, 2), system);
    // The camera's exception reaches the caller through the task, and the number 1 stays unused.
    try {
        Run(std::make_shared<veredodiz::PhotoCamGrabTask<System>>(), system);
        ADD_FAILURE() << "grab did not fail";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Fake Error");
    }
    EXPECT_FALSE(fs::exists(fs::path(data.path()) / "PhotoCam" / "Grabbed_1.png"));
}

// With no controller found in the empty ports folder, a profile grab fails before any set folder
// is written. The controller's dummy simulation then lets the same grab save each camera's
// simulated image under Grabbed_0.
TEST_F(ConsoleSystem, ProfileGrabNeedsAController) {
    Run(std::make_shared<veredodiz::ProfileCamsSimTask<System>>(true, 0), system);
    try {
        Run(std::make_shared<veredodiz::ProfileCamsGrabTask<System>>(), system);
        ADD_FAILURE() << "grab did not fail";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Serial Device not Connecte");
    }
    EXPECT_FALSE(fs::exists(fs::path(data.path()) / "ProfileCams" / "Grabbed_0"));

    Run(std::make_shared<veredodiz::ControllerSimTask<System>>(true, 0), system);
    Run(std::make_shared<veredodiz::ProfileCamsGrabTask<System>>(), system);
    const fs::path set = fs::path(data.path()) / "ProfileCams" / "Grabbed_0";
    // Camera i is saved as i.png and must match its own simulated profile.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const cv::Mat grabbed = cv::imread((set / (std::to_string(i) + ".png")).string(), cv::IMREAD_UNCHANGED);
        EXPECT_TRUE(Equal(grabbed, Profile(i)));
    }

    // Back to live: the controller's refusal again.
    Run(std::make_shared<veredodiz::ControllerSimTask<System>>(false, 0), system);
    EXPECT_THROW(Run(std::make_shared<veredodiz::ProfileCamsGrabTask<System>>(), system), std::runtime_error);
}
