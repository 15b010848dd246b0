// The frontend device: reads one request per pass, turns it into a queued task, and answers the client.
#pragma once

#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "hubsystem/comm_device.h"
#include "hubsystem/img_model.h"
#include "hubsystem/qor_system/frontend_handler.h"
#include "hubsystem/qor_system/raw_image_record.h"
#include "hubsystem/qor_system/terminate_task.h"
#include "modcontrol/logger_manager.h"
#include "modcontrol/task.h"
#include "msgpack11/msgpack11.h"

namespace veredodiz {

// A communication device over the TCP driver and the queue of frontend tasks.
// The system owns it through a shared pointer. Hub thread only: the driver's
// cycle calls MsgReceived, the reconnect step calls ConnectChange, and tasks
// call the FrontendHandler operations.
template <class S>
class Frontend : public devicehub::CommDevice<S>, public FrontendHandler {
public:
    using Request = std::map<msgpack11::MsgPack, msgpack11::MsgPack>;

    Frontend(devicehub::TcpIpSettings settings, std::string name, devicehub::TcpIpLimits limits = {})
        : devicehub::CommDevice<S>(std::move(settings), std::move(name), limits) {
        // The frontend owns the driver, so the callback never outlives it.
        this->driver->messageCallback = [this](const std::string& message) { MsgReceived(message); };
    }
    ~Frontend() override { this->driver->messageCallback = nullptr; }

    // A lost client ends the service: one client per run.
    void ConnectChange(bool connected) override {
        if (!connected) this->AddTask(std::make_shared<Terminate<S>>());
    }

    void SendMsgPack(Request& reply) override { this->driver->SendStrMessage(msgpack11::MsgPack(reply).dump()); }

    void SendImgModel(std::shared_ptr<devicehub::ImgModel> image) override {
        std::shared_ptr<cv::Mat> mat = image ? image->GetOutputMat() : nullptr;
        SendRawImageRecord(*this->driver, mat);
    }

    // The link as of the last status poll, not a live probe.
    bool Connected() override {
        return this->driver->GetStatus()->type != modcontrol::ModuleStatusType::Disconnected;
    }

    // The task for a command name, or none; the final frontend class maps the
    // command identifiers. Errors of a task's constructor pass to the caller.
    virtual std::shared_ptr<modcontrol::Task<S>> CreateTaskFromMsg(std::string /*name*/, Request& /*request*/) {
        return nullptr;
    }

    // Parses one message and queues its task. A payload that is no map, or a
    // name without a command, is logged and dropped without a reply.
    void MsgReceived(std::string payload) {
        std::string error;
        const msgpack11::MsgPack value = msgpack11::MsgPack::parse(payload, error);
        Request request = value.object_items();
        if (!error.empty()) std::cerr << "Error parsing MessagePack data: " << error << std::endl;
        std::string command;
        if (auto it = request.find(msgpack11::MsgPack("msg")); it != request.end() && it->second.is_string())
            command = it->second.string_value();
        if (auto task = CreateTaskFromMsg(command, request)) {
            this->AddTask(std::move(task));
        } else {
            modcontrol::LoggerManager::LogEvent(modcontrol::EventMsgType::Error, this->name,
                                                "NotRecognizedMsg  " + command, "");
        }
    }
};

}  // namespace veredodiz
