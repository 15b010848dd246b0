// Typed reading of request values and MessagePack converters.
#include "hubsystem/qor_system/msgp_func.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace msgp_func {

using msgpack11::MsgPack;

namespace {

// Wraps the key in a MsgPack string to search the request map. Returns a pointer into the
// request's own entry, or nullptr when the key is absent, so the pointer stays usable only while
// the request is alive and unchanged.
const MsgPack* Find(const Request& request, const std::string& key) {
    auto it = request.find(MsgPack(key));
    return it == request.end() ? nullptr : &it->second;
}

// Checks only that the key is present and throws a runtime_error naming the type word and the key
// when it is not. The value's type is not checked here; the value goes straight to the caller's
// accessor.
const MsgPack& Require(const Request& request, const std::string& key, const char* typeWord) {
    const MsgPack* value = Find(request, key);
    if (value == nullptr) throw std::runtime_error(std::string("Missing required ") + typeWord + " key: " + key);
    return *value;
}

// An absent key gives nullopt. A present key is always passed to the reader, so a value of the
// wrong type does not become nullopt; it becomes whatever the reader returns for it.
template <class T, class Read>
std::optional<T> Optional(const Request& request, const std::string& key, Read read) {
    const MsgPack* value = Find(request, key);
    if (value == nullptr) return std::nullopt;
    return read(*value);
}

// Reads the x, y, width and height members and counts any missing one as 0. For example,
// {"x":5,"width":10} gives the rect (5, 0, 10, 0).
cv::Rect_<int> RectFrom(const MsgPack& value) {
    const auto& members = value.object_items();
    auto member = [&](const char* name) {
        auto it = members.find(MsgPack(name));
        return it == members.end() ? 0 : it->second.int32_value();
    };
    return {member("x"), member("y"), member("width"), member("height")};
}

}  // namespace

// The plain extractors throw when the key is missing, while the O variants return nullopt instead.
// Both hand the value to the same int32_value, float32_value, float64_value or bool_value
// accessor.
std::int32_t ExtractInt32(const Request& request, const std::string& key) {
    return Require(request, key, "int32").int32_value();
}
std::optional<std::int32_t> ExtractOInt32(const Request& request, const std::string& key) {
    return Optional<std::int32_t>(request, key, [](const MsgPack& v) { return v.int32_value(); });
}
float ExtractFloat32(const Request& request, const std::string& key) {
    return Require(request, key, "float32").float32_value();
}
std::optional<float> ExtractOFloat32(const Request& request, const std::string& key) {
    return Optional<float>(request, key, [](const MsgPack& v) { return v.float32_value(); });
}
double ExtractFloat64(const Request& request, const std::string& key) {
    return Require(request, key, "float64").float64_value();
}
std::optional<double> ExtractOFloat64(const Request& request, const std::string& key) {
    return Optional<double>(request, key, [](const MsgPack& v) { return v.float64_value(); });
}
bool ExtractBool(const Request& request, const std::string& key) {
    return Require(request, key, "bool").bool_value();
}
std::optional<bool> ExtractOBool(const Request& request, const std::string& key) {
    return Optional<bool>(request, key, [](const MsgPack& v) { return v.bool_value(); });
}

// A missing key gives an empty vector, the same result as an empty array. Each element is read
// with float64_value, with no check of its type.
std::vector<double> ExtractFloat64Array(const Request& request, const std::string& key) {
    std::vector<double> out;
    const MsgPack* value = Find(request, key);
    if (value == nullptr) return out;
    out.reserve(value->array_items().size());
    for (const MsgPack& element : value->array_items()) out.push_back(element.float64_value());
    return out;
}

// A missing key and a rect with zero width or height both give nullopt, so {"x":3,"y":4} means no
// rect at all. A value that is not an object throws.
std::optional<cv::Rect_<int>> ExtractRect(const Request& request, const std::string& key) {
    const MsgPack* value = Find(request, key);
    if (value == nullptr) return std::nullopt;
    if (!value->is_object()) throw std::runtime_error("Key '" + key + "' is not an object.");
    const cv::Rect_<int> rect = RectFrom(*value);
    if (rect.width == 0 || rect.height == 0) return std::nullopt;
    return rect;
}

// Elements that are not objects are skipped without error. Unlike ExtractRect, zero-sized rects
// are kept here. A missing key gives nullopt, while an empty array gives an empty vector.
std::optional<std::vector<cv::Rect_<int>>> ExtractRects(const Request& request, const std::string& key) {
    const MsgPack* value = Find(request, key);
    if (value == nullptr) return std::nullopt;
    if (!value->is_array()) throw std::runtime_error("Key '" + key + "' is not an arr object.");
    std::vector<cv::Rect_<int>> rects;
    for (const MsgPack& element : value->array_items())
        if (element.is_object()) rects.push_back(RectFrom(element));
    return rects;
}

// Every level of the value is checked. The first bad array, point or coordinate throws, with its
// element and point index in the message.
std::optional<std::vector<std::vector<cv::Point2f>>> ExtractPointLists(const Request& request,
                                                                       const std::string& key) {
    const MsgPack* value = Find(request, key);
    if (value == nullptr) return std::nullopt;
    // Texts are made only for the place that fails.
    auto fail = [&key](const std::string& place, const std::string& what) {
        throw std::runtime_error("Key '" + key + "'" + place + " " + what);
    };
    // For example, pointPlace(2, 0) gives " element 2 point 0", which fail places directly after
    // the quoted key.
    auto pointPlace = [](size_t e, size_t i) {
        return " element " + std::to_string(e) + " point " + std::to_string(i);
    };
    if (!value->is_array()) fail("", "is not an arr object.");
    std::vector<std::vector<cv::Point2f>> lists;
    const auto& elements = value->array_items();
    for (size_t e = 0; e < elements.size(); ++e) {
        if (!elements[e].is_array()) fail(" element " + std::to_string(e), "is not an arr object.");
        std::vector<cv::Point2f> points;
        const auto& items = elements[e].array_items();
        for (size_t i = 0; i < items.size(); ++i) {
            if (!items[i].is_object()) fail(pointPlace(e, i), "is not an object.");
            const auto& members = items[i].object_items();
            auto coordinate = [&](const char* name) {
                auto it = members.find(MsgPack(name));
                // Narrowed as the calibration stores it, so a double beyond float range is refused too.
                const float v = it == members.end() || !it->second.is_number()
                                    ? std::numeric_limits<float>::quiet_NaN()
                                    : static_cast<float>(it->second.float64_value());
                // A missing member and a non-number both become NaN, so they are refused with the
                // same message as an infinite value.
                if (!std::isfinite(v)) {
                    fail(pointPlace(e, i), "has no finite number under \"" + std::string(name) + "\".");
                }
                return v;
            };
            // x is read into a local first because the evaluation order of function arguments is
            // unspecified. This way x is always checked before y, and a point missing both
            // coordinates reports "x".
            const float x = coordinate("x");
            points.emplace_back(x, coordinate("y"));
        }
        lists.push_back(std::move(points));
    }
    return lists;
}

// Integer coordinates are written as floats, so both specialisations produce the same member
// types.
template <>
std::vector<MsgPack> PointsToMsgPack<cv::Point_<int>>(const std::vector<cv::Point_<int>>& points) {
    std::vector<MsgPack> out;
    out.reserve(points.size());
    for (const auto& p : points)
        out.emplace_back(MsgPack::object{{"x", static_cast<float>(p.x)}, {"y", static_cast<float>(p.y)}});
    return out;
}

template <>
std::vector<MsgPack> PointsToMsgPack<cv::Point_<float>>(const std::vector<cv::Point_<float>>& points) {
    std::vector<MsgPack> out;
    out.reserve(points.size());
    for (const auto& p : points) out.emplace_back(MsgPack::object{{"x", p.x}, {"y", p.y}});
    return out;
}

// Each colour becomes a three-element array in the stored B, G, R order.
std::vector<MsgPack> BgrColorsToMsgPack(const std::vector<cv::Vec<unsigned char, 3>>& colors) {
    std::vector<MsgPack> out;
    out.reserve(colors.size());
    for (const auto& c : colors) out.emplace_back(MsgPack::array{c[0], c[1], c[2]});
    return out;
}

// Each element of the std::vector<bool> is read by value into a plain bool before it is wrapped.
std::vector<MsgPack> BoolArrayToMsgPack(const std::vector<bool>& values) {
    std::vector<MsgPack> out;
    out.reserve(values.size());
    for (bool v : values) out.emplace_back(v);
    return out;
}

}  // namespace msgp_func
