// Base of every frontend command: runs the command, then sends the reply and its image records.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hubsystem/img_model.h"
#include "hubsystem/qor_system/frontend_handler.h"
#include "modcontrol/event_message.h"
#include "modcontrol/logger_manager.h"
#include "modcontrol/module_exception.h"
#include "modcontrol/task.h"
#include "msgpack11/msgpack11.h"
#include "msgpack11/saturate.h"

namespace veredodiz {

// A request as the frontend's intake hands it to a command's constructor.
using FrontendRequest = std::map<msgpack11::MsgPack, msgpack11::MsgPack>;

// A command task, created by the frontend's intake with its request values
// already read, processed once on the hub thread. The system S provides
// GetFrontend().
template <class S>
class FrontendTask : public modcontrol::Task<S> {
public:
    using ResultMap = std::map<msgpack11::MsgPack, msgpack11::MsgPack>;
    using ImageList = std::vector<std::shared_ptr<devicehub::ImgModel>>;

    using modcontrol::Task<S>::Task;

    // Success: {"data", ["img",] "msg", "result": ""}, then one raw image
    // record per image. Failure: an error reply while the client is connected,
    // then the error is thrown again for the hub to log.
    void Process(std::shared_ptr<S> system) final {
        std::shared_ptr<FrontendHandler> frontend = system->GetFrontend();
        ResultMap data;
        ImageList images;
        try {
            AddOutputData(system, data, images);
        } catch (modcontrol::ModuleException& error) {
            error.ConcatSource(ResponseID());
            modcontrol::LoggerManager::LogEvent(std::make_shared<modcontrol::EventMessage>(error));
            if (frontend->Connected()) SendError(*frontend, error.message);
            throw;
        } catch (const std::exception& error) {
            if (frontend->Connected()) SendError(*frontend, error.what());
            throw;
        }
        ResultMap reply{{"msg", ResponseID()}, {"result", ""}, {"data", std::move(data)}};
        if (!images.empty()) reply.emplace("img", msgpack11::saturate_cast<std::int32_t>(images.size()));
        frontend->SendMsgPack(reply);
        for (const auto& image : images) frontend->SendImgModel(image);
    }

    // The command's work: fills the result map, appends the images to send in
    // order, and reports failure by throwing.
    virtual void AddOutputData(std::shared_ptr<S> system, ResultMap& data, ImageList& images) = 0;
    // The command identifier: the reply's "msg" and the prefix of module-error sources.
    virtual std::string ResponseID() = 0;

private:
    void SendError(FrontendHandler& frontend, const std::string& text) {
        ResultMap reply{{"msg", ResponseID()}, {"result", text}};
        frontend.SendMsgPack(reply);
    }
};

}  // namespace veredodiz
