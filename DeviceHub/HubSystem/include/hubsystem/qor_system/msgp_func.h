// Typed reading of request values and MessagePack converters for geometry and colours.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/matx.hpp>
#include <opencv2/core/types.hpp>

#include "msgpack11/msgpack11.h"

// Stateless; any thread. Numbers of any MessagePack number type convert with
// saturation (NaN reads as 0, out-of-range values clamp); booleans must be
// MessagePack booleans. A key that is present counts whatever its value.
namespace msgp_func {

using Request = std::map<msgpack11::MsgPack, msgpack11::MsgPack>;

// The required forms throw std::runtime_error "Missing required <type> key: <key>".
std::int32_t ExtractInt32(const Request& request, const std::string& key);
std::optional<std::int32_t> ExtractOInt32(const Request& request, const std::string& key);
float ExtractFloat32(const Request& request, const std::string& key);
std::optional<float> ExtractOFloat32(const Request& request, const std::string& key);
double ExtractFloat64(const Request& request, const std::string& key);
std::optional<double> ExtractOFloat64(const Request& request, const std::string& key);
bool ExtractBool(const Request& request, const std::string& key);
std::optional<bool> ExtractOBool(const Request& request, const std::string& key);

// The elements of the array under the key, each read as a 64-bit float by the
// rules above (an element that is no number reads 0). A missing key or a value
// that is no array gives an empty vector; never throws.
std::vector<double> ExtractFloat64Array(const Request& request, const std::string& key);

// A map {"x", "y", "width", "height"} (missing members read 0); empty when the
// key is absent or the width or height is 0. Throws when the value is no map.
std::optional<cv::Rect_<int>> ExtractRect(const Request& request, const std::string& key);
// Every map element of an array as a rectangle (zero sizes kept), other
// elements skipped. Throws when the value is no array.
std::optional<std::vector<cv::Rect_<int>>> ExtractRects(const Request& request, const std::string& key);

// An array of arrays of point maps {"x", "y"} (one inner array per camera), each coordinate read as a
// number and stored as a float; empty when the key is absent. Throws std::runtime_error naming the key
// and the place when the value or an element is not an array, a point is not a map, or a coordinate is
// missing, not a number or not finite as a float.
std::optional<std::vector<std::vector<cv::Point2f>>> ExtractPointLists(const Request& request,
                                                                       const std::string& key);

// A map {"x": float32, "y": float32} per point.
template <class P>
std::vector<msgpack11::MsgPack> PointsToMsgPack(const std::vector<P>& points);
template <>
std::vector<msgpack11::MsgPack> PointsToMsgPack<cv::Point_<int>>(const std::vector<cv::Point_<int>>& points);
template <>
std::vector<msgpack11::MsgPack> PointsToMsgPack<cv::Point_<float>>(const std::vector<cv::Point_<float>>& points);

// [channel 0, channel 1, channel 2] (blue, green, red) integers per colour.
std::vector<msgpack11::MsgPack> BgrColorsToMsgPack(const std::vector<cv::Vec<unsigned char, 3>>& colors);
std::vector<msgpack11::MsgPack> BoolArrayToMsgPack(const std::vector<bool>& values);

}  // namespace msgp_func
