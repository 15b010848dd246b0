// MessagePack values: exact encodings, accessor conversions, and parsing of hostile input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "msgpack11/msgpack11.h"
#include "msgpack11/saturate.h"

using msgpack11::MsgPack;

namespace {

// Each int is narrowed to char, so one list can mix byte values of 0x80 and above with character
// literals.
std::string Bytes(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s.push_back(static_cast<char>(b));
    return s;
}

// Two lowercase hex digits and a space per byte, so a failed equality prints readable byte dumps.
std::string Hex(const std::string& s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
        out += ' ';
    }
    return out;
}

// Each case pairs a value with its exact bytes. They are compared as hex so that a mismatch shows
// which byte differs.
TEST(MsgPackDump, EncodingsAreExact) {
    struct Case {
        const char* what;
        MsgPack value;
        std::string bytes;
    };
    // The float cases check that whole floats keep the float form. The map case lists keys out of
    // order at both levels, and the expected bytes have them sorted.
    const Case cases[] = {
        {"whole float32 stays a float", MsgPack(1.0f), Bytes({0xca, 0x3f, 0x80, 0, 0})},
        {"whole float64 stays a double", MsgPack(2.0), Bytes({0xcb, 0x40, 0, 0, 0, 0, 0, 0, 0})},
        {"small int", MsgPack(3), Bytes({0x03})},
        {"negative fixint", MsgPack(-1), Bytes({0xff})},
        {"uint16", MsgPack(640), Bytes({0xcd, 0x02, 0x80})},
        {"int8", MsgPack(-100), Bytes({0xd0, 0x9c})},
        {"int32 min", MsgPack(std::numeric_limits<std::int32_t>::min()), Bytes({0xd2, 0x80, 0, 0, 0})},
        {"uint64 max", MsgPack(std::numeric_limits<std::uint64_t>::max()),
         Bytes({0xcf, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff})},
        {"bools and nil", MsgPack(MsgPack::array{true, false, nullptr}), Bytes({0x93, 0xc3, 0xc2, 0xc0})},
        {"str8 above 31 bytes", MsgPack(std::string(32, 'a')), Bytes({0xd9, 32}) + std::string(32, 'a')},
        {"bin", MsgPack(MsgPack::binary{1, 2}), Bytes({0xc4, 2, 1, 2})},
        {"fixext 1", MsgPack(MsgPack::extension{5, {9}}), Bytes({0xd4, 5, 9})},
        {"map keys in byte order, nested too",
         MsgPack(MsgPack::object{{"result", ""},
                                 {"data", MsgPack::object{{"y", 1}, {"x", 2}}},
                                 {"msg", "a"}}),
         Bytes({0x83, 0xa4, 'd', 'a', 't', 'a', 0x82, 0xa1, 'x', 2, 0xa1, 'y', 1, 0xa3, 'm', 's', 'g', 0xa1,
                'a', 0xa6, 'r', 'e', 's', 'u', 'l', 't', 0xa0})},
    };
    for (const Case& c : cases) EXPECT_EQ(Hex(c.value.dump()), Hex(c.bytes)) << c.what;
}

TEST(MsgPackDump, LargeContainersUseWideHeaders) {
    // 70000 items is more than 0xFFFF, which forces the 32-bit header (0x00011170 = 65536 + 4464).
    // Each 0 is one byte, so the total is 5 + 70000.
    const MsgPack big(MsgPack::array(70000, MsgPack(0)));
    const std::string out = big.dump();
    EXPECT_EQ(Hex(out.substr(0, 5)), Hex(Bytes({0xdd, 0, 1, 0x11, 0x70})));
    EXPECT_EQ(out.size(), 5u + 70000u);
}

TEST(MsgPackParse, RoundTripKeepsEveryType) {
    // Holds one value of every type, including int64 min and a negative extension type.
    const MsgPack value(MsgPack::object{
        {"a", MsgPack::array{1, -2, 3.5f, 4.25, "s", true, nullptr, MsgPack::binary{7},
                             MsgPack::extension{-3, {1, 2, 3}}}},
        {"b", MsgPack::object{{"c", std::numeric_limits<std::int64_t>::min()}}},
    });
    std::string err;
    // Checks both that the parsed value equals the original and that it re-encodes to the same
    // bytes.
    const MsgPack back = MsgPack::parse(value.dump(), err);
    EXPECT_EQ(err, "");
    EXPECT_EQ(back, value);
    EXPECT_EQ(back.dump(), value.dump());
}

TEST(MsgPackAccessors, ConversionsFollowTheTypeTable) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        MsgPack value;
        std::int32_t asInt;
        float asFloat;
        bool asBool;
    };
    // Each row gives the expected int32, float and bool readings. For example, 7.9 truncates to 7,
    // and -1e300 clamps to INT32_MIN and to the lowest float.
    const Case cases[] = {
        {"float truncates toward zero", MsgPack(7.9), 7, 7.9f, false},
        {"negative float truncates toward zero", MsgPack(-7.9), -7, -7.9f, false},
        {"float32", MsgPack(2.5f), 2, 2.5f, false},
        {"NaN reads as int 0, stays NaN as float", MsgPack(nan), 0, std::numeric_limits<float>::quiet_NaN(), false},
        {"huge double clamps", MsgPack(1e300), std::numeric_limits<std::int32_t>::max(),
         std::numeric_limits<float>::max(), false},
        {"huge negative double clamps", MsgPack(-1e300), std::numeric_limits<std::int32_t>::min(),
         std::numeric_limits<float>::lowest(), false},
        {"uint64 beyond int32 clamps", MsgPack(std::numeric_limits<std::uint64_t>::max()),
         std::numeric_limits<std::int32_t>::max(), 1.8446744e19f, false},
        {"int64 below int32 clamps", MsgPack(std::int64_t{-5000000000}),
         std::numeric_limits<std::int32_t>::min(), -5e9f, false},
        {"true is no number", MsgPack(true), 0, 0.0f, true},
        {"a number is never true", MsgPack(1), 1, 1.0f, false},
        {"string", MsgPack("7"), 0, 0.0f, false},
        {"nil", MsgPack(), 0, 0.0f, false},
        {"array", MsgPack(MsgPack::array{1}), 0, 0.0f, false},
        {"bin", MsgPack(MsgPack::binary{1}), 0, 0.0f, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.value.int32_value(), c.asInt) << c.what;
        // NaN never equals itself, so a NaN expectation is checked with isnan instead.
        if (std::isnan(c.asFloat))
            EXPECT_TRUE(std::isnan(c.value.float32_value())) << c.what;
        else
            EXPECT_EQ(c.value.float32_value(), c.asFloat) << c.what;
        EXPECT_EQ(c.value.bool_value(), c.asBool) << c.what;
    }
    EXPECT_TRUE(std::isnan(MsgPack(nan).float64_value()));
    EXPECT_EQ(MsgPack(5).string_value(), "");
    EXPECT_TRUE(MsgPack("x").object_items().empty());
    EXPECT_TRUE(MsgPack("x").array_items().empty());
}

TEST(MsgPackOrdering, KeysMatchOnlyTheSameString) {
    // The lookups go through MsgPack's ordering: case, trailing spaces and float-versus-integer
    // all separate keys, while signedness does not.
    MsgPack::object m{{"n", 1}, {MsgPack(5), 2}};
    EXPECT_EQ(m.count(MsgPack("n")), 1u);
    EXPECT_EQ(m.count(MsgPack("N")), 0u);
    EXPECT_EQ(m.count(MsgPack("n ")), 0u);
    EXPECT_EQ(m.count(MsgPack(5u)), 1u) << "signed and unsigned storage of one number are one key";
    EXPECT_EQ(m.count(MsgPack(5.0)), 0u) << "a float is not the integer key";
    // NaN keys stay usable: all NaNs are one key.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN and -NaN collapse into one key and 1.0 stays separate, which leaves two entries.
    MsgPack::object withNan{{MsgPack(nan), 1}, {MsgPack(1.0), 2}, {MsgPack(-nan), 3}};
    EXPECT_EQ(withNan.size(), 2u);
    // Byte order, not signed-char order.
    EXPECT_TRUE(MsgPack("z") < MsgPack("\xc3\xa9"));
}

// Builds `depth` copies of one byte followed by one final byte. The cases below use it to land on
// each side of the nesting limit.
std::string Nested(int depth) {
    std::string s(depth, static_cast<char>(0x91));
    return s + Bytes({0xc0});
}

// An array of `outer` arrays, each holding `inner` empty maps.
std::string ManyEmptyMaps(int outer, int inner) {
    // The outer count sits in the low byte of a 16-bit header, so `outer` must stay under 256.
    // `inner` is written big-endian in four bytes and followed by that many single-byte maps.
    std::string bytes = Bytes({0xdc, 0, static_cast<unsigned char>(outer)});
    for (int i = 0; i < outer; ++i) {
        bytes += Bytes({0xdd, static_cast<unsigned char>(inner >> 24), static_cast<unsigned char>(inner >> 16),
                        static_cast<unsigned char>(inner >> 8), static_cast<unsigned char>(inner)});
        bytes += std::string(static_cast<size_t>(inner), '\x80');
    }
    return bytes;
}

// On every refusal the returned value must be nil as well.
TEST(MsgPackParse, HostileInputIsRefusedCheaply) {
    struct Case {
        const char* what;
        std::string bytes;
        bool ok;
    };
    // The 1 MiB + 1 bin carries its full body, so the size check itself must refuse it rather than
    // a shortage of bytes. The exactly-1 MiB str shows the limit is inclusive. ManyEmptyMaps(16,
    // 65536) builds over a million values, while ManyEmptyMaps(3, 65536) builds 196612, so the
    // total limit lies between them.
    const Case cases[] = {
        {"empty input", "", false},
        {"nesting at the limit", Nested(32), true},
        {"nesting beyond the limit", Nested(33), false},
        {"deep nesting far beyond the limit", Nested(100000), false},
        {"array declaring 4G elements", Bytes({0xdd, 0xff, 0xff, 0xff, 0xff}), false},
        {"array declaring 65537 elements", Bytes({0xdd, 0, 1, 0, 1}), false},
        {"array declaring 65536 elements but holding none", Bytes({0xdd, 0, 1, 0, 0}), false},
        {"map declaring 4G pairs", Bytes({0xdf, 0xff, 0xff, 0xff, 0xff}), false},
        {"map declaring 1025 pairs", Bytes({0xde, 0x04, 0x01}), false},
        {"str declaring 4 GiB", Bytes({0xdb, 0xff, 0xff, 0xff, 0xff, 'a'}), false},
        {"bin declaring 1 MiB + 1", Bytes({0xc6, 0, 0x10, 0, 1}) + std::string(0x100001, 'a'), false},
        {"ext declaring 4 GiB", Bytes({0xc9, 0xff, 0xff, 0xff, 0xff, 1}), false},
        {"str of exactly 1 MiB", Bytes({0xdb, 0, 0x10, 0, 0}) + std::string(0x100000, 'a'), true},
        {"truncated map", Bytes({0x82, 0xa1, 'a', 1}), false},
        {"truncated float64", Bytes({0xcb, 0x40, 0}), false},
        {"truncated str", Bytes({0xa5, 'a', 'b'}), false},
        {"reserved byte 0xc1", Bytes({0xc1}), false},
        {"trailing bytes", Bytes({0x80, 0x00}), false},
        {"two values", Bytes({0x01, 0x02}), false},
        {"nil alone", Bytes({0xc0}), true},
        // Each value costs tens of bytes: 1 MiB of empty maps must not cost gigabytes.
        {"a million values in nested arrays", ManyEmptyMaps(16, 65536), false},
        {"values up to the total limit", ManyEmptyMaps(3, 65536), true},
    };
    for (const Case& c : cases) {
        std::string err;
        const MsgPack v = MsgPack::parse(c.bytes, err);
        // An empty `err` is the only success signal parse gives.
        EXPECT_EQ(err.empty(), c.ok) << c.what << ": " << err;
        if (!c.ok) {
            EXPECT_TRUE(v.is_null()) << c.what;
        }
    }
}

// Found by fuzzing: keys nested 30 deep took minutes to compare (time doubled per level).
TEST(MsgPackParse, DeeplyNestedKeysCompareInLinearTime) {
    // `a` and `b` nest 30 arrays deep and differ only at the innermost number. That number decides
    // every comparison between them.
    MsgPack a = 1, b = 2;
    for (int i = 0; i < 30; ++i) {
        a = MsgPack(MsgPack::array{a});
        b = MsgPack(MsgPack::array{b});
    }
    std::string err;
    // Parsing inserts the deep keys into a map, which compares them many times, so slow comparison
    // would show up here.
    const MsgPack m = MsgPack::parse(MsgPack(MsgPack::object{{a, 1}, {b, 2}, {"x", MsgPack::array{a, b}}}).dump(), err);
    ASSERT_EQ(err, "");
    EXPECT_EQ(m.object_items().size(), 3u);
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(a == b);
    // The fuzzer's input: a map whose keys nest 24 arrays deep.
    const std::string found =
        Bytes({0x84, 0x6f, 0x23, 0x00, 0x00, 0x00, 0x82, 0xa3, 'm', 's', 'w', 0x84, 0xa6, 's', 'e', 't', '_', 'w',
               'b', 0xd6, 0xd6, 0xd6, 0xd6, 0xd6, 0x91, 0x91, 0x91, 0x91, 0x93}) +
        std::string(23, '\x91') +
        Bytes({0xc0, 0xff, 0xf7, 0xa5, 0x16, 0x01, 0x00, 0x00, 0x01, 0x65, 0x61, 0x73, 0x74, 0x74, 0x00, 0xff, 0x00});
    // The length assertion guards the raw bytes against an accidental edit.
    ASSERT_EQ(found.size(), 69u);
    const MsgPack v = MsgPack::parse(found, err);
    EXPECT_EQ(err, "");
    EXPECT_EQ(v.object_items().size(), 3u);  // four pairs; the key 0 repeats
}

TEST(MsgPackParse, ArrayAtTheCountLimitParses) {
    // The header declares exactly 65536 one-byte elements, so success shows the array limit is
    // inclusive.
    std::string bytes = Bytes({0xdd, 0, 1, 0, 0}) + std::string(65536, '\x01');
    std::string err;
    const MsgPack v = MsgPack::parse(bytes, err);
    ASSERT_EQ(err, "");
    EXPECT_EQ(v.array_items().size(), 65536u);
}

TEST(SaturateCast, ClampsAndTruncates) {
    using msgpack11::saturate_cast;
    // -1 clamps to 0 and 254.9f truncates to 254. 9.3e18 is above the int64 maximum of about
    // 9.22e18, so it clamps. 2147483520.0f is the largest float below 2^31 and converts exactly
    // instead of clamping.
    EXPECT_EQ(saturate_cast<std::uint8_t>(-1), 0);
    EXPECT_EQ(saturate_cast<std::uint8_t>(300), 255);
    EXPECT_EQ(saturate_cast<std::uint8_t>(254.9f), 254);
    EXPECT_EQ(saturate_cast<std::int64_t>(9.3e18), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(saturate_cast<std::int64_t>(-9.3e18), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(saturate_cast<std::int32_t>(-std::numeric_limits<float>::infinity()),
              std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(saturate_cast<std::int32_t>(2147483520.0f), 2147483520);
    EXPECT_EQ(saturate_cast<std::uint32_t>(std::numeric_limits<double>::quiet_NaN()), 0u);
    // The float clamp applies only to finite values, so double infinity stays infinity.
    EXPECT_EQ(saturate_cast<float>(std::numeric_limits<double>::infinity()),
              std::numeric_limits<float>::infinity());
}

}  // namespace
