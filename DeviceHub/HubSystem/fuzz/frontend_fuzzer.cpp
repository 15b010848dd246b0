// libFuzzer target: bytes from a connected client, through the TCP driver's receive path, parsing, dispatch and the tasks.
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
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

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "frontend_fuzzer: %s\n", what.c_str());
    std::abort();
}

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

std::uint32_t Le32(const std::string& s, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}

// What the client reads: reply frames, each success reply followed by as many
// raw image records as its "img" announces. A stream may stop anywhere (a
// dropped link), but every complete item must be well formed.
class ReplyStream {
public:
    void Feed(const char* bytes, std::size_t n) {
        buffer_.append(bytes, n);
        std::size_t at = 0;
        for (;;) {
            const std::size_t left = buffer_.size() - at;
            if (images_ > 0) {
                if (left < 10) break;
                const std::uint64_t cols = Le32(buffer_, at), rows = Le32(buffer_, at + 4);
                const unsigned channels = static_cast<unsigned char>(buffer_[at + 8]);
                const unsigned bytesPerValue = static_cast<unsigned char>(buffer_[at + 9]);
                if (channels == 0 || (bytesPerValue != 1 && bytesPerValue != 2 && bytesPerValue != 4 &&
                                      bytesPerValue != 8))
                    Fail("malformed image record header");
                const std::uint64_t pixels = cols * rows * channels * bytesPerValue;
                if (left - 10 < pixels) break;
                at += 10 + pixels;
                --images_;
                continue;
            }
            if (left < 4) break;
            const std::uint32_t n = Le32(buffer_, at);
            if (left - 4 < n) break;
            CheckReply(buffer_.substr(at + 4, n));
            at += 4 + n;
        }
        buffer_.erase(0, at);
    }

private:
    void CheckReply(const std::string& payload) {
        std::string error;
        const MsgPack reply = MsgPack::parse(payload, error);
        if (!error.empty() || !reply.is_object()) Fail("a reply that is no MessagePack map");
        const auto& items = reply.object_items();
        auto at = [&](const char* key) -> const MsgPack* {
            const auto it = items.find(MsgPack(key));
            return it == items.end() ? nullptr : &it->second;
        };
        const MsgPack* msg = at("msg");
        const MsgPack* result = at("result");
        if (!msg || !msg->is_string() || !result || !result->is_string()) Fail("a reply without msg or result");
        const MsgPack* data = at("data");
        const MsgPack* img = at("img");
        if (result->string_value().empty()) {
            if (!data || !data->is_object()) Fail("a success reply without a data map");
            if (img) {
                if (!img->is_number() || img->int64_value() < 1) Fail("an img count that is no positive number");
                images_ = static_cast<std::size_t>(img->int64_value());
            }
        } else if (data || img) {
            Fail("an error reply with data or images");
        }
    }

    std::string buffer_;
    std::size_t images_ = 0;
};

int Waiting(int fd) {
    int n = 0;
    return ::ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

// The frontend device lives for the whole run (its listening socket is never
// used: every input brings its own client); the station behind the facade is
// made afresh for each input, so that no input leaves state for the next.
struct Rig {
    Rig()
        : frontend(std::make_shared<FuzzFrontend>(devicehub::TcpIpSettings{"", 0, 2}, "Frontend")),
          hub(nullptr, frontend),
          // A small scene, so that every command gets past its snap and does its image work quickly.
          scene(48, 64, CV_8UC3, cv::Scalar::all(20)) {
        scene(cv::Rect(12, 10, 40, 28)).setTo(cv::Scalar(40, 200, 120));
        scene(cv::Rect(24, 18, 16, 12)).setTo(cv::Scalar::all(20));
        cv::extractChannel(scene, laser, 1);  // the profile cameras are monochrome
        // Looking straight at the target plane.
        straight.cameraMatrix = (cv::Mat_<double>(3, 3) << 100, 0, 32, 0, 100, 24, 0, 0, 1);
        straight.tvec = cv::Vec3d(0, 0, 50);
        straight.GenProjectionMatrix();
        straight.GenInvProjectionMatrix();
        // Whatever parses must come back unchanged through the writer.
        auto intake = std::move(frontend->driver->messageCallback);
        frontend->driver->messageCallback = [intake](const std::string& payload) {
            std::string error;
            const MsgPack value = MsgPack::parse(payload, error);
            if (error.empty()) {
                std::string again;
                if (MsgPack::parse(value.dump(), again) != value || !again.empty()) Fail("dump does not parse back");
            }
            intake(payload);
        };
    }

    void NewStation() {
        auto system = std::make_shared<System>();
        system->frontend = frontend;
        system->photo->image = scene;
        system->profile->images = {laser, laser};
        system->profile->infos.resize(2);
        system->profile->calibrations = {straight, straight};
        hub.system = std::move(system);
    }

    std::shared_ptr<FuzzFrontend> frontend;
    frontend_fakes::FrontendHubPass<System, FuzzFrontend> hub;
    cv::Mat scene;  // the fakes snap deep copies
    cv::Mat laser;
    visionmath::CameraCalibration straight;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // OpenCV's own worker pool spins between the small images of one input;
    // the commands' own worker threads stay.
    cv::setNumThreads(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Rig rig;
    rig.NewStation();
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) Fail("socketpair");
    const int client = pair[1];
    // Room for a whole reply with its images between two drains.
    const int room = 8 << 20;
    ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    rig.frontend->driver->AdoptConnection(pair[0]);
    rig.hub.StatusPoll();

    ReplyStream replies;
    auto drain = [&] {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0) break;
            replies.Feed(buffer, static_cast<std::size_t>(n));
        }
    };
    std::size_t sent = 0;
    auto feed = [&] {
        while (sent < size) {
            const ssize_t n = ::send(client, data + sent, size - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
        ::shutdown(client, SHUT_WR);  // the client is done: the driver reads to the end of file
    };

    // One frame per pass, as the hub does, until a pass takes nothing more
    // (all read and the end seen, or the link dropped).
    for (;;) {
        feed();
        const int before = Waiting(pair[0]);
        rig.hub.Pass();
        drain();
        if (Waiting(pair[0]) == before) break;
    }
    // The status poll that finds the client gone queues the terminate task.
    rig.frontend->ConnectChange(false);
    rig.hub.Pass();
    drain();
    ::close(client);
    return 0;
}
