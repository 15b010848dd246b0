// Value access, ordering, the writer and the bounded parser of MsgPack.
#include "msgpack11/msgpack11.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <msgpack.hpp>

#include "msgpack11/saturate.h"

namespace msgpack11 {

namespace {

// These empty objects are returned by reference whenever an accessor is asked for a type the value
// does not hold. They live for the whole program, so such a reference never dangles.
const std::string kEmptyString;
const MsgPack::array kEmptyArray;
const MsgPack::object kEmptyObject;
const MsgPack::binary kEmptyBinary;
const MsgPack::extension kEmptyExtension;

// Tries the four numeric storages in turn and saturates the one that is held. Every other
// alternative gives 0: `true` reads as 0, and a uint64 max read as int32 gives INT32_MAX.
template <class To, class Variant>
To NumberAs(const Variant& v) {
    if (auto p = std::get_if<std::int64_t>(&v)) return saturate_cast<To>(*p);
    if (auto p = std::get_if<std::uint64_t>(&v)) return saturate_cast<To>(*p);
    if (auto p = std::get_if<float>(&v)) return saturate_cast<To>(*p);
    if (auto p = std::get_if<double>(&v)) return saturate_cast<To>(*p);
    return To{0};
}

// A total order for map keys: every NaN is one key, after all numbers.
template <class F>
bool FloatLess(F a, F b) {
    // NaN is never less than anything, and every other number is less than NaN. Two NaNs of either
    // sign are therefore neither less nor greater than each other, and a map treats them as one
    // key.
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
}

// Big-endian writers of the encoding.
void Put8(std::string& out, std::uint8_t b) { out.push_back(static_cast<char>(b)); }
// Writes the bytes from the highest shift down: a uint16 of 0x0280 writes 0x02 then 0x80. Callers
// cast to an unsigned type first, so the shifts never see a negative value.
template <class T>
void PutBE(std::string& out, T value) {
    for (int shift = (sizeof(T) - 1) * 8; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// Picks the shortest form. Values under 0x80 are their own single byte. Otherwise a marker is
// followed by 1, 2, 4 or 8 bytes: 640 is above 0xFF, so it becomes a marker and then 0x02 0x80.
void PutUnsigned(std::string& out, std::uint64_t u) {
    if (u < 0x80) {
        Put8(out, static_cast<std::uint8_t>(u));
    } else if (u <= 0xFF) {
        Put8(out, 0xcc);
        Put8(out, static_cast<std::uint8_t>(u));
    } else if (u <= 0xFFFF) {
        Put8(out, 0xcd);
        PutBE(out, static_cast<std::uint16_t>(u));
    } else if (u <= 0xFFFFFFFFu) {
        Put8(out, 0xce);
        PutBE(out, static_cast<std::uint32_t>(u));
    } else {
        Put8(out, 0xcf);
        PutBE(out, u);
    }
}

// Non-negative values go through the unsigned path, so 5 stored signed and 5u encode to the same
// bytes. Negative values cast to an unsigned type of equal width, which keeps their
// two's-complement bits: -1 becomes the single byte 0xff, and -100 becomes a marker and then 0x9c.
void PutSigned(std::string& out, std::int64_t i) {
    if (i >= 0) return PutUnsigned(out, static_cast<std::uint64_t>(i));
    if (i >= -32) {
        Put8(out, static_cast<std::uint8_t>(i));
    } else if (i >= INT8_MIN) {
        Put8(out, 0xd0);
        Put8(out, static_cast<std::uint8_t>(i));
    } else if (i >= INT16_MIN) {
        Put8(out, 0xd1);
        PutBE(out, static_cast<std::uint16_t>(i));
    } else if (i >= INT32_MIN) {
        Put8(out, 0xd2);
        PutBE(out, static_cast<std::uint32_t>(i));
    } else {
        Put8(out, 0xd3);
        PutBE(out, static_cast<std::uint64_t>(i));
    }
}

// Header of a str, bin or ext body; lengths beyond 32 bits cannot be encoded.
void PutLength(std::string& out, std::size_t n, std::uint8_t fix, std::uint8_t fixMax,
               std::uint8_t c8, std::uint8_t c16, std::uint8_t c32) {
    // A zero `fix` turns off the one-byte form and a zero `c8` turns off the 8-bit length. `fix |
    // n` is exact because n is at most fixMax: a 32-byte string is past 31, so it gets c8 and then
    // 32.
    if (fix != 0 && n <= fixMax) {
        Put8(out, static_cast<std::uint8_t>(fix | n));
    } else if (c8 != 0 && n <= 0xFF) {
        Put8(out, c8);
        Put8(out, static_cast<std::uint8_t>(n));
    } else if (n <= 0xFFFF) {
        Put8(out, c16);
        PutBE(out, static_cast<std::uint16_t>(n));
    } else {
        Put8(out, c32);
        PutBE(out, static_cast<std::uint32_t>(n));
    }
}

// Builds values from the msgpack-cxx parser's events. Containers are filled
// only as their elements arrive, so a declared count allocates nothing.
class Builder {
public:
    // `err_` refers to the caller's string, so every failure message lands directly in the `err`
    // that parse was given. The Builder must not outlive that string.
    explicit Builder(std::string& err) : err_(err) {}

    bool visit_nil() { return Put(MsgPack()); }
    bool visit_boolean(bool v) { return Put(MsgPack(v)); }
    bool visit_positive_integer(std::uint64_t v) { return Put(MsgPack(v)); }
    bool visit_negative_integer(std::int64_t v) { return Put(MsgPack(v)); }
    bool visit_float32(float v) { return Put(MsgPack(v)); }
    bool visit_float64(double v) { return Put(MsgPack(v)); }
    bool visit_str(const char* v, std::uint32_t size) {
        // The size is checked against kMaxBytes before any copy is made, so a declared length over
        // the limit allocates nothing.
        if (!Fits(size, "str")) return false;
        return Put(MsgPack(std::string(v, size)));
    }
    bool visit_bin(const char* v, std::uint32_t size) {
        if (!Fits(size, "bin")) return false;
        return Put(MsgPack(MsgPack::binary(v, v + size)));
    }
    bool visit_ext(const char* v, std::uint32_t size) {
        // The body starts with the one-byte type.
        if (!Fits(size, "ext")) return false;
        // An empty body has no type byte, so `v[0]` would read past the data.
        if (size == 0) return Fail("ext without type");
        // The type byte is read as signed, so negative extension types such as -3 survive a round
        // trip.
        return Put(MsgPack(MsgPack::extension(static_cast<std::int8_t>(v[0]),
                                              MsgPack::binary(v + 1, v + size))));
    }
    bool start_array(std::uint32_t n) {
        // A declared count over the limit is refused before any element is read. Nothing is
        // reserved from the count, so a count alone costs no memory.
        if (n > MsgPack::kMaxArray) return Fail("array size overflow");
        return Open(false);
    }
    // Returning false from any hook stops the parser. These hooks have nothing to record, so they
    // let it continue.
    bool start_array_item() { return true; }
    bool end_array_item() { return true; }
    bool end_array() { return Close(); }
    bool start_map(std::uint32_t n) {
        if (n > MsgPack::kMaxMap) return Fail("map size overflow");
        return Open(true);
    }
    // The next Put stores the value as the pending key instead of inserting a pair.
    // start_map_value clears the flag before the value arrives.
    bool start_map_key() {
        stack_.back().expectKey = true;
        return true;
    }
    bool end_map_key() { return true; }
    bool start_map_value() {
        stack_.back().expectKey = false;
        return true;
    }
    bool end_map_value() { return true; }
    bool end_map() { return Close(); }
    // Writes only when err_ is still empty, so a message already set by Fail or Fits is kept.
    void parse_error(std::size_t, std::size_t) {
        if (err_.empty()) err_ = "parse error";
    }
    void insufficient_bytes(std::size_t, std::size_t) {
        if (err_.empty()) err_ = "insufficient bytes";
    }
    // Every str, bin and ext body is copied into the value's own storage. The result therefore
    // never refers to the input buffer.
    bool referenced() const { return false; }
    void set_referenced(bool) {}

    // Set by Put only when no container is open, so it ends up holding the top-level value.
    MsgPack result;

private:
    // One open container. `isMap` decides whether `items` or `pairs` is filled, and `key` holds a
    // map key until its value arrives.
    struct Frame {
        bool isMap = false;
        bool expectKey = false;
        MsgPack::array items;
        MsgPack::object pairs;
        MsgPack key;
    };

    bool Fail(const char* what) {
        err_ = what;
        return false;
    }
    bool Fits(std::uint32_t size, const char* what) {
        if (size <= MsgPack::kMaxBytes) return true;
        err_ = std::string(what) + " size overflow";
        return false;
    }
    bool Open(bool isMap) {
        // The depth is the number of open frames. The tests accept 32 nested arrays and refuse 33.
        if (stack_.size() >= MsgPack::kMaxDepth) return Fail("depth size overflow");
        stack_.emplace_back();
        stack_.back().isMap = isMap;
        return true;
    }
    // The frame is moved out and popped before Put runs, so Put adds the finished container to its
    // parent, or to result. The container also counts as one value itself.
    bool Close() {
        Frame frame = std::move(stack_.back());
        stack_.pop_back();
        return frame.isMap ? Put(MsgPack(std::move(frame.pairs))) : Put(MsgPack(std::move(frame.items)));
    }
    bool Put(MsgPack value) {
        // Counts every value across the whole parse, containers included. Many tiny values are
        // bounded even when each container stays under its own limit.
        if (++values_ > MsgPack::kMaxValues) return Fail("value count overflow");
        if (stack_.empty()) {
            result = std::move(value);
        } else if (!stack_.back().isMap) {
            stack_.back().items.push_back(std::move(value));
        } else if (stack_.back().expectKey) {
            stack_.back().key = std::move(value);
        } else {
            // A repeated key keeps its last value.
            stack_.back().pairs.insert_or_assign(std::move(stack_.back().key), std::move(value));
        }
        return true;
    }

    std::string& err_;
    // Open containers, innermost last.
    std::vector<Frame> stack_;
    std::size_t values_ = 0;
};

}  // namespace

// Storage indexes 2 and 3 both report INT, and every index past 9 reports EXTENSION.
MsgPack::Type MsgPack::type() const {
    switch (v_.index()) {
        case 0: return NUL;
        case 1: return BOOL;
        case 2:
        case 3: return INT;
        case 4: return FLOAT32;
        case 5: return FLOAT64;
        case 6: return STRING;
        case 7: return BINARY;
        case 8: return ARRAY;
        case 9: return OBJECT;
        default: return EXTENSION;
    }
}

// Each numeric accessor saturates through NumberAs. A non-number reads as 0, and an integer read
// as float is converted.
std::int32_t MsgPack::int32_value() const { return NumberAs<std::int32_t>(v_); }
std::int64_t MsgPack::int64_value() const { return NumberAs<std::int64_t>(v_); }
std::uint64_t MsgPack::uint64_value() const { return NumberAs<std::uint64_t>(v_); }
float MsgPack::float32_value() const { return NumberAs<float>(v_); }
double MsgPack::float64_value() const { return NumberAs<double>(v_); }

// True only when a bool `true` is stored; the number 1 gives false.
bool MsgPack::bool_value() const {
    auto p = std::get_if<bool>(&v_);
    return p != nullptr && *p;
}

const std::string& MsgPack::string_value() const {
    auto p = std::get_if<std::string>(&v_);
    return p ? *p : kEmptyString;
}

// The array is held through a `shared_ptr` to const, and this returns the object it points to.
const MsgPack::array& MsgPack::array_items() const {
    auto p = std::get_if<std::shared_ptr<const array>>(&v_);
    return p ? **p : kEmptyArray;
}

const MsgPack::object& MsgPack::object_items() const {
    auto p = std::get_if<std::shared_ptr<const object>>(&v_);
    return p ? **p : kEmptyObject;
}

const MsgPack::binary& MsgPack::binary_items() const {
    auto p = std::get_if<Bin>(&v_);
    return p ? *p->bytes : kEmptyBinary;
}

const MsgPack::extension& MsgPack::extension_items() const {
    auto p = std::get_if<std::shared_ptr<const extension>>(&v_);
    return p ? **p : kEmptyExtension;
}

namespace {

// Three-way comparison in one pass: comparing nested containers with `<`
// twice per element would take time exponential in the nesting depth.
template <class T>
int Order(const T& a, const T& b) {
    // Uses only `<`, at most twice, on the two whole values.
    return a < b ? -1 : (b < a ? 1 : 0);
}

int Compare(const MsgPack& a, const MsgPack& b);

// Lexicographic order that stops at the first element that differs. When one range is a prefix of
// the other, the shorter sorts first: {1} against {1,2} ends with `i` at its end and `j` not, so
// the result is -1.
template <class Range, class ElementCompare>
int CompareRanges(const Range& a, const Range& b, ElementCompare compare) {
    auto i = a.begin();
    auto j = b.begin();
    for (; i != a.end() && j != b.end(); ++i, ++j)
        if (const int c = compare(*i, *j)) return c;
    return i == a.end() ? (j == b.end() ? 0 : -1) : 1;
}

int Compare(const MsgPack& a, const MsgPack& b) {
    const MsgPack::Type ta = a.type();
    const MsgPack::Type tb = b.type();
    // Values of different types order by their Type value, so 5 and 5.0 are distinct keys.
    if (ta != tb) return ta < tb ? -1 : 1;
    switch (ta) {
        case MsgPack::NUL: return 0;
        case MsgPack::BOOL: return Order(a.bool_value(), b.bool_value());
        case MsgPack::INT: {
            // Signed and unsigned storage of the same number are one key.
            const std::int64_t sa = a.int64_value();
            const std::int64_t sb = b.int64_value();
            if ((sa < 0) != (sb < 0)) return sa < 0 ? -1 : 1;
            if (sa < 0) return Order(sa, sb);
            return Order(a.uint64_value(), b.uint64_value());
        }
        case MsgPack::FLOAT32: {
            const float fa = a.float32_value(), fb = b.float32_value();
            // The two calls give three outcomes, and two NaNs compare equal.
            return FloatLess(fa, fb) ? -1 : (FloatLess(fb, fa) ? 1 : 0);
        }
        case MsgPack::FLOAT64: {
            const double fa = a.float64_value(), fb = b.float64_value();
            return FloatLess(fa, fb) ? -1 : (FloatLess(fb, fa) ? 1 : 0);
        }
        case MsgPack::STRING: {
            // `std::string::compare` compares the chars as unsigned char, so bytes above 0x7f sort
            // after ASCII.
            const int c = a.string_value().compare(b.string_value());
            return c < 0 ? -1 : (c > 0 ? 1 : 0);
        }
        case MsgPack::BINARY: return Order(a.binary_items(), b.binary_items());
        // Each element is visited once and recursion goes one level deeper per nesting level. The
        // cost grows linearly with depth.
        case MsgPack::ARRAY: return CompareRanges(a.array_items(), b.array_items(), Compare);
        case MsgPack::OBJECT:
            // Pairs are compared in map order, the key first and then the value.
            return CompareRanges(a.object_items(), b.object_items(), [](const auto& x, const auto& y) {
                if (const int c = Compare(x.first, y.first)) return c;
                return Compare(x.second, y.second);
            });
        case MsgPack::EXTENSION: return Order(a.extension_items(), b.extension_items());
    }
    // Reached only if type() returns a value outside the cases above.
    return 0;
}

}  // namespace

// Equality means neither value orders before the other: 5 == 5u and NaN == NaN are true, and 5 ==
// 5.0 is false.
bool MsgPack::operator==(const MsgPack& other) const { return Compare(*this, other) == 0; }

bool MsgPack::operator<(const MsgPack& other) const { return Compare(*this, other) < 0; }

// Appends to `out` and recurses into containers. Pairs come out in the object's iteration order,
// which the tests pin as sorted key order.
void MsgPack::dump(std::string& out) const {
    switch (type()) {
        case NUL: Put8(out, 0xc0); break;
        case BOOL: Put8(out, bool_value() ? 0xc3 : 0xc2); break;
        case INT:
            // The stored width class is kept: int64 goes through PutSigned and uint64 through
            // PutUnsigned.
            if (auto p = std::get_if<std::int64_t>(&v_))
                PutSigned(out, *p);
            else
                PutUnsigned(out, std::get<std::uint64_t>(v_));
            break;
        case FLOAT32:
            // Always the fixed-width form, whole numbers included.
            Put8(out, 0xca);
            // Floats are always written as their raw IEEE bits: 1.0f gives 3f 80 00 00.
            PutBE(out, std::bit_cast<std::uint32_t>(std::get<float>(v_)));
            break;
        case FLOAT64:
            Put8(out, 0xcb);
            PutBE(out, std::bit_cast<std::uint64_t>(std::get<double>(v_)));
            break;
        case STRING: {
            const std::string& s = string_value();
            // Strings have a one-byte form for up to 31 bytes, then 8-, 16- and 32-bit lengths.
            PutLength(out, s.size(), 0xa0, 31, 0xd9, 0xda, 0xdb);
            out += s;
            break;
        }
        case BINARY: {
            const binary& b = binary_items();
            // Binary has no one-byte form, only the length forms.
            PutLength(out, b.size(), 0, 0, 0xc4, 0xc5, 0xc6);
            out.append(b.begin(), b.end());
            break;
        }
        case ARRAY: {
            const array& items = array_items();
            // Arrays and maps have a one-byte form for up to 15 items but no 8-bit length. For
            // example, 70000 items is past 0xFFFF, so the header carries the 32-bit count
            // 0x00011170.
            PutLength(out, items.size(), 0x90, 15, 0, 0xdc, 0xdd);
            for (const MsgPack& item : items) item.dump(out);
            break;
        }
        case OBJECT: {
            const object& pairs = object_items();
            PutLength(out, pairs.size(), 0x80, 15, 0, 0xde, 0xdf);
            for (const auto& [key, value] : pairs) {
                key.dump(out);
                value.dump(out);
            }
            break;
        }
        case EXTENSION: {
            const auto& [extType, body] = extension_items();
            const std::size_t n = body.size();
            // Only bodies of 1, 2, 4, 8 or 16 bytes index kFixExt, so its zero entries are never
            // read.
            if (n == 1 || n == 2 || n == 4 || n == 8 || n == 16) {
                static constexpr std::uint8_t kFixExt[17] = {0, 0xd4, 0xd5, 0, 0xd6, 0, 0, 0, 0xd7,
                                                             0, 0,    0,    0, 0,    0, 0, 0xd8};
                Put8(out, kFixExt[n]);
            } else {
                // Every other size, including 0, writes a length header.
                PutLength(out, n, 0, 0, 0xc7, 0xc8, 0xc9);
            }
            // The type byte comes after the marker and any length, just before the body.
            Put8(out, static_cast<std::uint8_t>(extType));
            out.append(body.begin(), body.end());
            break;
        }
    }
}

std::string MsgPack::dump() const {
    std::string out;
    dump(out);
    return out;
}

MsgPack MsgPack::parse(const std::string& in, std::string& err) { return parse(in.data(), in.size(), err); }

MsgPack MsgPack::parse(const char* data, std::size_t size, std::string& err) {
    // Clearing `err` first makes an empty `err` mean success. It also lets Builder's error hooks
    // tell whether a message is already set.
    err.clear();
    Builder builder(err);
    std::size_t offset = 0;
    bool ok = false;
    try {
        // Walks the buffer, calling the Builder's hooks, and moves `offset` past the first
        // complete value. Any std::exception raised while parsing becomes the error text.
        ok = msgpack::parse(data, size, offset, builder);
    } catch (const std::exception& e) {
        err = e.what();
        return MsgPack();
    }
    if (!ok) {
        // A fallback message for a failure that left `err` empty.
        if (err.empty()) err = "parse error";
        return MsgPack();
    }
    // Only one value is read, so leftover input is refused: the bytes 01 02 fail here.
    if (offset != size) {
        err = "trailing bytes after the value";
        return MsgPack();
    }
    // Every failure path above returns nil; only success hands over the built value.
    return std::move(builder.result);
}

}  // namespace msgpack11
