// The frontend's side of the link as a frontend application speaks it: MessagePack requests, replies and
// the raw image records that follow them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "frontend_fakes/loopback_client.h"
#include "msgpack11/msgpack11.h"

namespace station_e2e {

using msgpack11::MsgPack;

// One raw image record: columns, rows, channels, bytes per channel value, then the pixel rows.
struct RawImage {
    std::uint32_t columns = 0;
    std::uint32_t rows = 0;
    int channels = 0;
    int bytesPerValue = 0;
    std::string pixels;

    // The pixels as a matrix of `depth` (CV_8U, CV_32F), sharing nothing with the record.
    cv::Mat View(int depth) const;
    // The same size, type and bytes as `image`.
    bool Same(const cv::Mat& image) const;
};

// A reply: its payload as received, the map parsed from it and the image records that followed.
struct Reply {
    std::string payload;
    MsgPack map;
    std::vector<RawImage> images;

    // The top-level keys in key order.
    std::vector<std::string> Keys() const;
    const MsgPack& operator[](const std::string& key) const;
    const MsgPack& Data() const { return (*this)["data"]; }
    std::string Result() const { return (*this)["result"].string_value(); }
};

// The value under `key` of a map; nil when absent or not a map.
const MsgPack& At(const MsgPack& map, const std::string& key);
// The keys of a map in key order.
std::vector<std::string> KeysOf(const MsgPack& map);
// An array of {"x", "y"} maps as points.
std::vector<cv::Point2f> ToPoints(const MsgPack& array);
// Points as an array of {"x", "y"} maps, the way a frontend sends them back.
MsgPack PointsMsg(const std::vector<cv::Point2f>& points);

// A request: {"msg": command} with the parameters.
MsgPack Request(const std::string& command, MsgPack::object params = {});

// The frontend application: one connection to the service, one request at a time.
class FrontendLink {
public:
    explicit FrontendLink(std::uint16_t port) : client_(port) {}

    // Sends the request and reads its reply with every image record the reply announces; nothing when
    // the reply or a record does not arrive within the timeout or the reply is no map.
    std::optional<Reply> Call(const MsgPack& request, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Sends a request whose reply is not read (a request the service refuses gets none).
    bool Send(const MsgPack& request) { return client_.SendFrame(request.dump()); }
    // True once the service has closed the link.
    bool WaitClosed(std::chrono::milliseconds timeout) { return client_.WaitClosed(timeout); }

private:
    frontend_fakes::LoopbackClient client_;
};

}  // namespace station_e2e
