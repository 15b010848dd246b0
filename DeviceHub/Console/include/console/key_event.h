// Key presses as the console sees them, and the decoder that turns raw terminal bytes into them.
#pragma once

namespace console {

enum class KeyCode : int {
    None = 0,
    Char = 1,
    Up = 2,
    Down = 3,
    Left = 4,
    Right = 5,
    Enter = 6,
    Escape = 7,
    Space = 8,
    Tab = 9,
    Other = 10,
};

// One key press; `ch` is the character of a Char key and ' ' for every other
// kind. A plain 8-byte value, so the key slot is a lock-free atomic.
struct KeyEvent {
    KeyCode type = KeyCode::None;
    char ch = ' ';

    bool operator==(const KeyEvent& other) const { return type == other.type && ch == other.ch; }
};

// Decodes the bytes of one read, first to last, into `out` (room for `count`
// events: every key uses at least one byte) and returns how many it wrote.
// An escape sequence counts only when all three of its bytes are in this read.
int DecodeKeys(const unsigned char* bytes, int count, KeyEvent* out);

}  // namespace console
