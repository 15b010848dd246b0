// Runs station commands on the fake station: requests through the real intake, replies and images recorded.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "frontend_fakes/fake_system.h"
#include "hubsystem/img_model.h"
#include "hubsystem/qor_system/frontend.h"
#include "hubsystem/qor_system/frontend_dispatch.h"
#include "hubsystem/qor_system/frontend_handler.h"
#include "msgpack11/msgpack11.h"

namespace frontend_fakes {

// The reply channel as a record: every reply map as the frontend writes it
// and as a client parses it back, and every image in sending order. `connected` answers
// Connected(). Test thread only.
class RecordingFrontend : public veredodiz::FrontendHandler {
public:
    void SendMsgPack(std::map<msgpack11::MsgPack, msgpack11::MsgPack>& reply) override {
        bytes.push_back(msgpack11::MsgPack(reply).dump());
        std::string error;
        replies.push_back(msgpack11::MsgPack::parse(bytes.back(), error));
    }
    void SendImgModel(std::shared_ptr<devicehub::ImgModel> image) override { images.push_back(image); }
    bool Connected() override { return connected; }

    std::vector<std::string> bytes;
    std::vector<msgpack11::MsgPack> replies;
    std::vector<std::shared_ptr<devicehub::ImgModel>> images;
    bool connected = true;
};

// The station's command table over the fake station.
class FakeStationFrontend : public veredodiz::Frontend<FrontendFakeSystem> {
public:
    FakeStationFrontend() : Frontend(devicehub::TcpIpSettings{"", 0, 2}, "Frontend") {}
    std::shared_ptr<modcontrol::Task<FrontendFakeSystem>> CreateTaskFromMsg(std::string name,
                                                                            Request& request) override {
        return veredodiz::CreateFrontendTask<FrontendFakeSystem>(name, request);
    }
};

// A fake station whose replies go to a RecordingFrontend, and the real intake
// (a frontend device that no client ever reaches) to feed it requests.
struct CommandRig {
    CommandRig() { system->frontend = replies; }

    // One request as one hub pass handles it: the intake parses it and builds
    // its task (a refusal becomes the hub's error event of "Frontend"), then the
    // task is processed and its report or error logged. Returns the names of the
    // tasks processed.
    std::vector<std::string> Send(const msgpack11::MsgPack::object& request) {
        const std::string payload = msgpack11::MsgPack(request).dump();
        Hub::Guard(intake->name, [&] { intake->MsgReceived(payload); });
        return hub.Pass();
    }

    using Hub = FrontendHubPass<FrontendFakeSystem, FakeStationFrontend>;
    std::shared_ptr<FrontendFakeSystem> system = std::make_shared<FrontendFakeSystem>();
    std::shared_ptr<RecordingFrontend> replies = std::make_shared<RecordingFrontend>();
    std::shared_ptr<FakeStationFrontend> intake = std::make_shared<FakeStationFrontend>();
    Hub hub{system, intake};
};

}  // namespace frontend_fakes
