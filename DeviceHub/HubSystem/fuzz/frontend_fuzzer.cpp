// libFuzzer target: bytes as they arrive from a client, through framing, parsing, dispatch and the tasks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "frontend_fakes/fake_system.h"
#include "hubsystem/qor_system/frontend.h"
#include "hubsystem/qor_system/frontend_dispatch.h"
#include "hubsystem/qor_system/msgp_func.h"

namespace {

using System = frontend_fakes::FrontendFakeSystem;
using msgpack11::MsgPack;

// The command table, with every request also read through the extractors.
class FuzzFrontend : public veredodiz::Frontend<System> {
public:
    using Frontend::Frontend;
    std::shared_ptr<modcontrol::Task<System>> CreateTaskFromMsg(std::string name, Request& request) override {
        (void)msgp_func::ExtractOInt32(request, "exposure");
        (void)msgp_func::ExtractOFloat32(request, "smooth");
        (void)msgp_func::ExtractOBool(request, "state");
        (void)msgp_func::ExtractRect(request, "roi");
        (void)msgp_func::ExtractRects(request, "rois");
        return veredodiz::CreateFrontendTask<System>(name, request);
    }
};

struct Rig {
    Rig()
        : system(std::make_shared<System>()),
          frontend(std::make_shared<FuzzFrontend>(devicehub::TcpIpSettings{"", 0, 2}, "Frontend")),
          hub(system, frontend) {
        system->frontend = frontend;
        // A small scene, so that every command gets past its snap and does its image work quickly.
        cv::Mat scene(48, 64, CV_8UC3, cv::Scalar::all(20));
        scene(cv::Rect(12, 10, 40, 28)).setTo(cv::Scalar(40, 200, 120));
        scene(cv::Rect(24, 18, 16, 12)).setTo(cv::Scalar::all(20));
        system->photo->image = scene;
        cv::Mat laser;  // the profile cameras are monochrome
        cv::extractChannel(scene, laser, 1);
        system->profile->images = {laser, laser};
        system->profile->infos.resize(2);
        visionmath::CameraCalibration straight;  // looking straight at the target plane
        straight.cameraMatrix = (cv::Mat_<double>(3, 3) << 100, 0, 32, 0, 100, 24, 0, 0, 1);
        straight.tvec = cv::Vec3d(0, 0, 50);
        straight.GenProjectionMatrix();
        straight.GenInvProjectionMatrix();
        system->profile->calibrations = {straight, straight};
    }
    std::shared_ptr<System> system;
    std::shared_ptr<FuzzFrontend> frontend;
    frontend_fakes::FrontendHubPass<System, FuzzFrontend> hub;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Rig rig;  // one listening socket for the whole run; no client ever connects
    const std::uint32_t maxPayload = devicehub::TcpIpLimits{}.maxPayload;
    std::size_t at = 0;
    // The stream is read frame by frame as the driver does; a frame that is too
    // long or cut short ends the link.
    while (size - at >= 4) {
        const std::uint32_t n = data[at] | data[at + 1] << 8 | data[at + 2] << 16 |
                                static_cast<std::uint32_t>(data[at + 3]) << 24;
        at += 4;
        if (n > maxPayload || n > size - at) break;
        const std::string payload(reinterpret_cast<const char*>(data + at), n);
        at += n;
        if (payload.empty()) continue;

        // Whatever parses must come back unchanged through the writer.
        std::string err;
        const MsgPack value = MsgPack::parse(payload, err);
        if (err.empty()) {
            std::string again;
            if (MsgPack::parse(value.dump(), again) != value || !again.empty()) std::abort();
        }
        try {
            rig.frontend->MsgReceived(payload);
        } catch (const std::exception&) {
            // A request that fails while its task is built: the hub logs it.
        }
        rig.hub.Pass();
    }
    rig.system->terminationRequest = false;
    return 0;
}
