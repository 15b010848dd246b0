// Decoding raw terminal bytes into key presses.
#include "console/key_event.h"

namespace console {

// Produces one event per byte, or one per three-byte arrow sequence, so `out` must have room for
// `count` events. Returns how many were written.
int DecodeKeys(const unsigned char* bytes, int count, KeyEvent* out) {
    int events = 0;
    int i = 0;
    while (i < count) {
        const unsigned char b = bytes[i];
        KeyEvent key{KeyCode::Other, ' '};
        int used = 1;
        if (b == 9) {
            key.type = KeyCode::Tab;
        } else if (b == 10 || b == 13) {
            key.type = KeyCode::Enter;
        } else if (b == 32) {
            key.type = KeyCode::Space;
        } else if (b == 27) {
            // An arrow sequence needs all three bytes in this buffer. ESC [ A gives Up and uses 3
            // bytes; an ESC at the buffer's end becomes Escape, and any bytes that follow are
            // decoded on their own.
            if (i + 2 < count && (bytes[i + 1] == '[' || bytes[i + 1] == 'O')) {
                switch (bytes[i + 2]) {
                    case 'A': key.type = KeyCode::Up; break;
                    case 'B': key.type = KeyCode::Down; break;
                    case 'C': key.type = KeyCode::Right; break;
                    case 'D': key.type = KeyCode::Left; break;
                    default: key.type = KeyCode::Other; break;
                }
                used = 3;
            } else {
                key.type = KeyCode::Escape;
            }
        } else if (b >= 33 && b <= 126) {
            key = {KeyCode::Char, static_cast<char>(b)};
        }
        out[events++] = key;
        i += used;
    }
    return events;
}

}  // namespace console
