// Raw terminal bytes to key presses, one read at a time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/key_event.h"

using console::KeyCode;
using console::KeyEvent;

namespace {

// DecodeKeys fills the caller's array and returns how many events it wrote. The array gets one
// slot more than there are bytes because no case here yields more keys than bytes, and the result
// is cut to the returned count.
std::vector<KeyEvent> Decode(const std::string& bytes) {
    std::vector<KeyEvent> out(bytes.size() + 1);
    const int n = console::DecodeKeys(reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()), out.data());
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Renders each event as {type number,'char'}, so comparing these strings prints both key lists in
// a failure message.
std::string Show(const std::vector<KeyEvent>& keys) {
    std::string text;
    for (const auto& k : keys) {
        text.append("{").append(std::to_string(static_cast<int>(k.type))).append(",'");
        text.push_back(k.ch);
        text.append("'}");
    }
    return text;
}

}  // namespace

TEST(KeyDecoder, BytesOfOneReadGiveTheseKeys) {
    // Keys that are not characters carry ' ' as their character, so the expected events use ' '
    // too.
    const KeyEvent up{KeyCode::Up, ' '}, down{KeyCode::Down, ' '}, left{KeyCode::Left, ' '},
        right{KeyCode::Right, ' '}, esc{KeyCode::Escape, ' '}, other{KeyCode::Other, ' '};
    struct Case {
        std::string bytes;
        std::vector<KeyEvent> keys;
    };
    // Each case is the bytes of one read. A sequence cut off at the read's end is not held back:
    // "\x1b[" gives Escape and then '['. Arrows decode in both the "[" and "O" forms, and DEL,
    // control bytes, NUL and high bytes all give Other.
    const std::vector<Case> cases = {
        {"\x1b[A", {up}},
        {"\x1b[B", {down}},
        {"\x1b[C", {right}},
        {"\x1b[D", {left}},
        {"\x1bOA", {up}},
        {"\x1bOD", {left}},
        {"\x1b[Z", {other}},                               // three bytes, one unknown key
        {"\x1b", {esc}},                                   // a lone escape
        {"\x1b[", {esc, {KeyCode::Char, '['}}},            // a sequence cut by the read's end
        {"\x1bx", {esc, {KeyCode::Char, 'x'}}},
        {"A", {{KeyCode::Char, 'A'}}},                     // the rest of a cut sequence, read later
        {"\t", {{KeyCode::Tab, ' '}}},
        {"\n", {{KeyCode::Enter, ' '}}},
        {"\r", {{KeyCode::Enter, ' '}}},
        {" ", {{KeyCode::Space, ' '}}},
        {"!~", {{KeyCode::Char, '!'}, {KeyCode::Char, '~'}}},
        {std::string("\x7f\x01\x00\x80\xff", 5), {other, other, other, other, other}},
        {"ab\x1b[Bq", {{KeyCode::Char, 'a'}, {KeyCode::Char, 'b'}, down, {KeyCode::Char, 'q'}}},
    };
    for (const auto& c : cases) {
        // Names the failing case by its expected keys.
        SCOPED_TRACE(Show(c.keys));
        EXPECT_EQ(Show(Decode(c.bytes)), Show(c.keys));
    }
}

TEST(KeyDecoder, KeyEventIsALockFreeEightByteValue) {
    // The reader and its consumer share a std::atomic<KeyEvent> slot, which is lock-free only if
    // the event fits in a machine-sized word.
    static_assert(sizeof(KeyEvent) == 8);
    std::atomic<KeyEvent> slot{KeyEvent{}};
    EXPECT_TRUE(slot.is_lock_free());
}
