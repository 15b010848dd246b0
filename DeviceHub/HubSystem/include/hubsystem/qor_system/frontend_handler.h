// The reply channel through which frontend commands answer the client.
#pragma once

#include <map>
#include <memory>

#include "hubsystem/img_model.h"
#include "msgpack11/msgpack11.h"

namespace veredodiz {

// Implemented by the frontend device; hub thread only.
class FrontendHandler {
public:
    // Sends one reply map as one framed message (dropped while the link is down).
    virtual void SendMsgPack(std::map<msgpack11::MsgPack, msgpack11::MsgPack>& reply) = 0;
    // Sends one raw image record.
    virtual void SendImgModel(std::shared_ptr<devicehub::ImgModel> image) = 0;
    // Whether the last status poll found the client connected.
    virtual bool Connected() = 0;

protected:
    ~FrontendHandler() = default;
};

}  // namespace veredodiz
