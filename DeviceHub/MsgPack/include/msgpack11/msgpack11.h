// An owning MessagePack value: parse with bounded resources, dump with fixed-width floats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace msgpack11 {

// An immutable MessagePack value. Copies share nested arrays and maps, so
// copying is cheap. Values compare and order by type first, then by content
// (strings byte by byte), which makes them usable as std::map keys; a map is
// written in that key order. A value is safe to read from any thread.
class MsgPack {
public:
    enum Type {
        NUL,
        BOOL,
        INT,      // any integer width, signed or unsigned
        FLOAT32,
        FLOAT64,
        STRING,
        BINARY,
        ARRAY,
        OBJECT,
        EXTENSION,
    };

    using array = std::vector<MsgPack>;
    using object = std::map<MsgPack, MsgPack>;
    using binary = std::vector<std::uint8_t>;
    using extension = std::pair<std::int8_t, binary>;

    MsgPack() noexcept = default;
    MsgPack(std::nullptr_t) noexcept {}
    MsgPack(bool value) : v_(value) {}
    template <class T>
        requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
    MsgPack(T value) {
        if constexpr (std::is_signed_v<T>)
            v_ = static_cast<std::int64_t>(value);
        else
            v_ = static_cast<std::uint64_t>(value);
    }
    MsgPack(float value) : v_(value) {}
    MsgPack(double value) : v_(value) {}
    MsgPack(std::string value) : v_(std::move(value)) {}
    MsgPack(const char* value) : v_(std::string(value)) {}
    MsgPack(array value) : v_(std::make_shared<const array>(std::move(value))) {}
    MsgPack(object value) : v_(std::make_shared<const object>(std::move(value))) {}
    MsgPack(binary value) : v_(Bin{std::make_shared<const binary>(std::move(value))}) {}
    MsgPack(extension value) : v_(std::make_shared<const extension>(std::move(value))) {}

    Type type() const;
    bool is_null() const { return type() == NUL; }
    bool is_bool() const { return type() == BOOL; }
    bool is_number() const { return type() == INT || type() == FLOAT32 || type() == FLOAT64; }
    bool is_int() const { return type() == INT; }
    bool is_float() const { return type() == FLOAT32 || type() == FLOAT64; }
    bool is_string() const { return type() == STRING; }
    bool is_binary() const { return type() == BINARY; }
    bool is_array() const { return type() == ARRAY; }
    bool is_object() const { return type() == OBJECT; }
    bool is_extension() const { return type() == EXTENSION; }

    // Numbers of any type convert with saturate_cast: into an integer NaN reads
    // as 0 and values out of range clamp; into a float a finite value out of
    // range clamps, and NaN and infinities stay what they are (code that turns
    // them into integers goes through saturate_cast again). Every other type,
    // booleans included, reads as 0.
    std::int32_t int32_value() const;
    std::int64_t int64_value() const;
    std::uint64_t uint64_value() const;
    float float32_value() const;
    double float64_value() const;
    // The boolean; false for every other type, numbers included.
    bool bool_value() const;
    // Empty for every other type.
    const std::string& string_value() const;
    const array& array_items() const;
    const object& object_items() const;
    const binary& binary_items() const;
    const extension& extension_items() const;

    // Appends the encoding: integers in their shortest form, float32 always as
    // 0xca and float64 always as 0xcb, maps in key order.
    void dump(std::string& out) const;
    std::string dump() const;

    // Parses exactly one value filling all of `in`. On failure returns nil and
    // sets `err` to a description; on success clears `err`. Resources are
    // bounded: at most kMaxDepth nested containers, kMaxArray elements per
    // array, kMaxMap pairs per map, kMaxBytes bytes per str, bin or ext, and
    // kMaxValues values in all (each costs far more memory than its byte).
    static MsgPack parse(const std::string& in, std::string& err);
    static MsgPack parse(const char* data, std::size_t size, std::string& err);

    static constexpr std::size_t kMaxDepth = 32;
    static constexpr std::uint32_t kMaxArray = 65536;
    static constexpr std::uint32_t kMaxMap = 1024;
    static constexpr std::uint32_t kMaxBytes = 1024 * 1024;
    static constexpr std::size_t kMaxValues = 262144;

    bool operator==(const MsgPack& other) const;
    bool operator<(const MsgPack& other) const;
    bool operator!=(const MsgPack& other) const { return !(*this == other); }

private:
    struct Bin {
        std::shared_ptr<const binary> bytes;
    };
    std::variant<std::monostate, bool, std::int64_t, std::uint64_t, float, double, std::string, Bin,
                 std::shared_ptr<const array>, std::shared_ptr<const object>,
                 std::shared_ptr<const extension>>
        v_;
};

}  // namespace msgpack11
