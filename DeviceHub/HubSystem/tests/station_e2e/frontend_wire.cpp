// The frontend's side of the link: requests out, replies and raw image records in.
#include "frontend_wire.h"

#include <cstring>

namespace station_e2e {

namespace {

// Reads four bytes starting at `at` as a little-endian unsigned value. The top byte is cast before
// its shift so the shift is not done on a signed int. The bytes 0x80 0x07 0 0 give 1920.
std::uint32_t Le32(const std::string& bytes, std::size_t at) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

}  // namespace

// The matrix is always freshly allocated. Bytes are copied only when rows × columns × element size
// equals the record's byte count; otherwise the matrix comes back without the record's pixels.
cv::Mat RawImage::View(int depth) const {
    cv::Mat out(static_cast<int>(rows), static_cast<int>(columns), CV_MAKETYPE(depth, channels));
    if (out.total() * out.elemSize() == pixels.size()) std::memcpy(out.data, pixels.data(), pixels.size());
    return out;
}

// The header fields are checked first, so View gets a depth whose element size matches the record.
// A NORM_INF of 0 means every element is equal.
bool RawImage::Same(const cv::Mat& image) const {
    if (static_cast<int>(columns) != image.cols || static_cast<int>(rows) != image.rows ||
        channels != image.channels() || bytesPerValue != static_cast<int>(image.elemSize1())) {
        return false;
    }
    const cv::Mat got = View(image.depth());
    return cv::norm(got, image, cv::NORM_INF) == 0;
}

const MsgPack& At(const MsgPack& map, const std::string& key) {
    // A static nil lets a missing key return a reference that outlives the call.
    static const MsgPack nil;
    const auto& items = map.object_items();
    const auto it = items.find(MsgPack(key));
    return it == items.end() ? nil : it->second;
}

std::vector<std::string> KeysOf(const MsgPack& map) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : map.object_items()) keys.push_back(key.string_value());
    return keys;
}

std::vector<std::string> Reply::Keys() const { return KeysOf(map); }

const MsgPack& Reply::operator[](const std::string& key) const { return At(map, key); }

std::vector<cv::Point2f> ToPoints(const MsgPack& array) {
    std::vector<cv::Point2f> points;
    for (const auto& p : array.array_items()) points.emplace_back(At(p, "x").float32_value(), At(p, "y").float32_value());
    return points;
}

MsgPack PointsMsg(const std::vector<cv::Point2f>& points) {
    MsgPack::array out;
    for (const auto& p : points) {
        out.push_back(MsgPack::object{{"x", static_cast<double>(p.x)}, {"y", static_cast<double>(p.y)}});
    }
    return out;
}

MsgPack Request(const std::string& command, MsgPack::object params) {
    // The command is written last, so a "msg" passed in `params` is overwritten.
    params[MsgPack("msg")] = command;
    return params;
}

std::optional<Reply> FrontendLink::Call(const MsgPack& request, std::chrono::milliseconds timeout) {
    // One framed reply is read, then the raw records that follow it on the stream. Any failure
    // returns nothing and leaves later bytes unread.
    if (!client_.SendFrame(request.dump())) return std::nullopt;
    Reply reply;
    auto payload = client_.ReadFrame(timeout);
    if (!payload) return std::nullopt;
    reply.payload = *payload;
    std::string error;
    reply.map = MsgPack::parse(reply.payload, error);
    if (!error.empty() || !reply.map.is_object()) return std::nullopt;
    // A missing or non-integer "img" gives 0, so no records are read.
    const int count = reply["img"].int32_value();
    for (int i = 0; i < count; ++i) {
        const auto header = client_.Read(10, timeout);
        if (!header) return std::nullopt;
        RawImage image;
        image.columns = Le32(*header, 0);
        image.rows = Le32(*header, 4);
        image.channels = static_cast<unsigned char>((*header)[8]);
        image.bytesPerValue = static_cast<unsigned char>((*header)[9]);
        // The product is taken in size_t. A 1920 × 1200 record with 3 channels of 1 byte each
        // needs 6,912,000 bytes.
        const std::size_t size = std::size_t{image.columns} * image.rows * static_cast<std::size_t>(image.channels) *
                                 static_cast<std::size_t>(image.bytesPerValue);
        auto pixels = client_.Read(size, timeout);
        if (!pixels) return std::nullopt;
        image.pixels = std::move(*pixels);
        reply.images.push_back(std::move(image));
    }
    return reply;
}

}  // namespace station_e2e
