// Reading typed request values and converting geometry and colours for replies.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "hubsystem/qor_system/msgp_func.h"

namespace {

using msgpack11::MsgPack;
using msgp_func::Request;

// Runs f and returns the message of the std::runtime_error it throws, or an empty string when f
// returns normally, so a comparison with an expected message also fails when nothing was thrown.
// Any other exception type escapes and fails the test.
std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

TEST(MsgpFunc, ScalarExtractorsConvertAndReportMissingKeys) {
    // One request holds every scalar case. Keys of the wrong type are read on purpose, to check
    // how each extractor converts them rather than refusing them.
    const Request r{{"f", 7.9},          {"g", -7.9},        {"b", true},        {"s", "7"},
                    {"one", 1},          {"nil", nullptr},   {"i", 3},           {"big", 1e12},
                    {"nan", std::numeric_limits<double>::quiet_NaN()}};
    // Fractions are truncated towards zero: 7.9 reads as 7 and -7.9 as -7.
    EXPECT_EQ(msgp_func::ExtractInt32(r, "f"), 7);
    EXPECT_EQ(msgp_func::ExtractInt32(r, "g"), -7);
    // A boolean, a numeric string and NaN each read as 0 for an int32 instead of throwing.
    EXPECT_EQ(msgp_func::ExtractInt32(r, "b"), 0);
    EXPECT_EQ(msgp_func::ExtractInt32(r, "s"), 0);
    // 1e12 lies beyond the int32 range, so the expected value is the clamped maximum rather than a
    // wrapped number.
    EXPECT_EQ(msgp_func::ExtractInt32(r, "big"), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(msgp_func::ExtractInt32(r, "nan"), 0);
    // Only a true boolean reads as true; the integer 1 reads as false.
    EXPECT_FALSE(msgp_func::ExtractBool(r, "one"));
    EXPECT_TRUE(msgp_func::ExtractBool(r, "b"));
    EXPECT_FALSE(msgp_func::ExtractBool(r, "nil"));
    // The optional forms only tell presence apart: a present nil yields false or 0, while an
    // absent key yields no value.
    EXPECT_EQ(msgp_func::ExtractOBool(r, "nil"), std::optional<bool>(false));
    EXPECT_EQ(msgp_func::ExtractOBool(r, "none"), std::nullopt);
    // A stored integer 3 is widened to a float.
    EXPECT_EQ(msgp_func::ExtractOFloat32(r, "i"), std::optional<float>(3.0f));
    EXPECT_EQ(msgp_func::ExtractFloat64(r, "f"), 7.9);
    EXPECT_EQ(msgp_func::ExtractOInt32(r, "nil"), std::optional<std::int32_t>(0));

    // Each required extractor throws when the key is absent, with a message that names the type
    // and the key.
    const Request empty;
    EXPECT_EQ(ErrorOf([&] { msgp_func::ExtractInt32(empty, "n"); }), "Missing required int32 key: n");
    EXPECT_EQ(ErrorOf([&] { msgp_func::ExtractFloat32(empty, "n"); }), "Missing required float32 key: n");
    EXPECT_EQ(ErrorOf([&] { msgp_func::ExtractFloat64(empty, "n"); }), "Missing required float64 key: n");
    EXPECT_EQ(ErrorOf([&] { msgp_func::ExtractBool(empty, "state"); }), "Missing required bool key: state");
}

TEST(MsgpFunc, NumberArraysReadElementByElement) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // "mixed" holds int, double, float32, string, bool, nil and negative entries, so each
    // element's conversion is checked on its own.
    const Request r{{"mixed", MsgPack::array{1, 2.5, 0.25f, "a", true, nullptr, -7}},
                    {"empty", MsgPack::array{}},
                    {"map", MsgPack::object{{"0", 1}}},
                    {"number", 3},
                    {"nan", MsgPack::array{nan}}};
    // Every non-number becomes 0 in place instead of being dropped, so positions are kept: the
    // string, the boolean and nil land at indexes 3 to 5.
    EXPECT_EQ(msgp_func::ExtractFloat64Array(r, "mixed"), (std::vector<double>{1, 2.5, 0.25, 0, 0, 0, -7}));
    // An empty array, a map, a single number and an absent key all read as an empty vector, so a
    // caller cannot tell them apart by the result.
    for (const char* none : {"empty", "map", "number", "absent"})
        EXPECT_TRUE(msgp_func::ExtractFloat64Array(r, none).empty()) << none;
    const auto kept = msgp_func::ExtractFloat64Array(r, "nan");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(std::isnan(kept[0]));  // the caller decides what a NaN means
}

TEST(MsgpFunc, RectanglesReadFromMapsAndArrays) {
    using Rect = cv::Rect_<int>;
    const Request r{
        {"zero", MsgPack::object{{"x", 10}, {"y", 20}, {"width", 0}, {"height", 5}}},
        {"sized", MsgPack::object{{"width", 4}, {"height", 3.7}}},
        {"neg", MsgPack::object{{"x", -1}, {"y", -2}, {"width", -3}, {"height", 4}}},
        {"arr", MsgPack::array{1, 2, 3, 4}},
        {"list", MsgPack::array{MsgPack::object{{"width", 0}, {"height", 0}}, 5,
                                MsgPack::object{{"x", 1}, {"width", 2}, {"height", 2}}}},
        {"obj", MsgPack::object{}},
        {"none", MsgPack::array{}},
    };
    // A zero width makes the rectangle read as absent, just as a missing key does.
    EXPECT_EQ(msgp_func::ExtractRect(r, "zero"), std::nullopt);
    // Missing x and y default to 0, and the height 3.7 is truncated to 3.
    EXPECT_EQ(msgp_func::ExtractRect(r, "sized"), Rect(0, 0, 4, 3));
    // Negative coordinates and negative sizes are kept as given.
    EXPECT_EQ(msgp_func::ExtractRect(r, "neg"), Rect(-1, -2, -3, 4));
    EXPECT_EQ(msgp_func::ExtractRect(r, "missing"), std::nullopt);
    // A present key of the wrong kind is an error, not an absent rectangle.
    EXPECT_EQ(ErrorOf([&] { msgp_func::ExtractRect(r, "arr"); }), "Key 'arr' is not an object.");
    // In a list, the non-map entry 5 is skipped. The zero-sized map is kept as Rect(0, 0, 0, 0),
    // unlike in the single-rectangle read.
    EXPECT_EQ(msgp_func::ExtractRects(r, "list"), (std::vector<Rect>{Rect(0, 0, 0, 0), Rect(1, 0, 2, 2)}));
    EXPECT_EQ(ErrorOf([&] { msgp_func::ExtractRects(r, "obj"); }), "Key 'obj' is not an arr object.");
    EXPECT_EQ(msgp_func::ExtractRects(r, "none"), std::vector<Rect>{});
    // An empty array gives an empty vector while a missing key gives no value, so the two cases
    // stay distinguishable here.
    EXPECT_EQ(msgp_func::ExtractRects(r, "missing"), std::nullopt);
}

TEST(MsgpFunc, PointListsReadNumbersOfAnyTypeAsFloats) {
    using Points = std::vector<cv::Point2f>;
    // There are two inner lists. The first mixes an int, a double, a float32 and an unsigned
    // 64-bit value, and writes y before x; the second is empty.
    const MsgPack two = MsgPack::array{MsgPack::array{MsgPack::object{{"x", 3}, {"y", 4.5}},
                                                      MsgPack::object{{"y", 2.0f}, {"x", std::uint64_t{7}}}},
                                       MsgPack::array{}};
    const Request r{{"pins", two}, {"none", MsgPack::array{}}};
    // Key order inside a point map does not matter, and an empty inner list is kept as an empty
    // entry.
    EXPECT_EQ(msgp_func::ExtractPointLists(r, "pins"), (std::vector<Points>{Points{{3, 4.5f}, {7, 2}}, Points{}}));
    EXPECT_EQ(msgp_func::ExtractPointLists(r, "none"), std::vector<Points>{});
    EXPECT_EQ(msgp_func::ExtractPointLists(r, "missing"), std::nullopt);
}

// A present but malformed list is refused as a whole instead of reading as zeros or NaN.
TEST(MsgpFunc, PointListsRefuseMalformedValues) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Places the given point after a valid first point, so every point-level error names element 0
    // point 1; this shows that indexes count from zero.
    auto one = [](MsgPack point) { return MsgPack::array{MsgPack::array{MsgPack::object{{"x", 1}, {"y", 1}}, point}}; };
    struct Case {
        const char* what;
        MsgPack value;
        std::string error;
    };
    const std::string p1 = "Key 'pin_points' element 0 point 1";
    // Each case checks the exact message. In "x beyond float", 1e300 is a finite double but has no
    // finite float value, so it is refused as not finite, like NaN and infinity.
    const Case cases[] = {
        {"not an array", MsgPack::object{}, "Key 'pin_points' is not an arr object."},
        {"nil", MsgPack(), "Key 'pin_points' is not an arr object."},
        {"element not an array", MsgPack::array{MsgPack::array{}, 5},
         "Key 'pin_points' element 1 is not an arr object."},
        {"point not a map", one(MsgPack::array{1, 2}), p1 + " is not an object."},
        {"x missing", one(MsgPack::object{{"y", 1}}), p1 + " has no finite number under \"x\"."},
        {"y a string", one(MsgPack::object{{"x", 1}, {"y", "2"}}), p1 + " has no finite number under \"y\"."},
        {"y a boolean", one(MsgPack::object{{"x", 1}, {"y", true}}), p1 + " has no finite number under \"y\"."},
        {"x NaN", one(MsgPack::object{{"x", nan}, {"y", 1}}), p1 + " has no finite number under \"x\"."},
        {"y infinite", one(MsgPack::object{{"x", 1}, {"y", -std::numeric_limits<float>::infinity()}}),
         p1 + " has no finite number under \"y\"."},
        {"x beyond float", one(MsgPack::object{{"x", 1e300}, {"y", 1}}), p1 + " has no finite number under \"x\"."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case stores its value under the single key that is read, so every message names
        // 'pin_points'.
        const Request r{{"pin_points", c.value}};
        EXPECT_EQ(ErrorOf([&] { msgp_func::ExtractPointLists(r, "pin_points"); }), c.error);
    }
}

TEST(MsgpFunc, ConvertersWriteFloatPointsAndIntegerColours) {
    EXPECT_TRUE(msgp_func::PointsToMsgPack(std::vector<cv::Point_<int>>{}).empty());
    // Integer points are written with float coordinates; the byte comparison below checks the
    // serialised form in full, type tags included.
    const auto ints = msgp_func::PointsToMsgPack(std::vector<cv::Point_<int>>{{3, -4}});
    // {"x": 3.0f, "y": -4.0f}, both as float32 on the wire.
    EXPECT_EQ(MsgPack(ints).dump(), std::string("\x91\x82\xa1x\xca\x40\x40\x00\x00\xa1y\xca\xc0\x80\x00\x00", 16));
    const auto floats = msgp_func::PointsToMsgPack(std::vector<cv::Point_<float>>{{1.0f, 2.0f}});
    // Float points keep the float32 type and their values.
    EXPECT_EQ(floats[0].object_items().at("x").type(), MsgPack::FLOAT32);
    EXPECT_EQ(floats[0].object_items().at("y").float32_value(), 2.0f);
    // Colour components keep their order and are written as integers, not floats.
    const auto colours = msgp_func::BgrColorsToMsgPack({cv::Vec<unsigned char, 3>(255, 0, 10)});
    EXPECT_EQ(MsgPack(colours), MsgPack(MsgPack::array{MsgPack::array{255, 0, 10}}));
    // A list of booleans is checked by its serialised bytes.
    EXPECT_EQ(MsgPack(msgp_func::BoolArrayToMsgPack({true, false})).dump(), "\x92\xc3\xc2");
}

}  // namespace
