// Telling UTF-8 from other bytes in a module's texts, for the writers that
// must hand on valid UTF-8 only (the LV2 bundles' Turtle, gnuplot's labels).
#ifndef ZQ_HOST_UTF8_H
#define ZQ_HOST_UTF8_H

#include <cstddef>

namespace zq::host {

// The length of the UTF-8 sequence that starts at `s` (of `left` bytes, at
// least one), or 0 when none does: a stray or missing continuation byte, an
// overlong form, a UTF-16 surrogate or a code point past U+10FFFF.
inline size_t Utf8Length(const unsigned char* s, size_t left) {
    const unsigned char c = s[0];
    const size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || length > left || (length == 2 && c < 0xC2) || (length == 4 && c > 0xF4)) {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        if ((s[i] & 0xC0) != 0x80) {
            return 0;
        }
    }
    if ((length == 3 && c == 0xE0 && s[1] < 0xA0) || (length == 3 && c == 0xED && s[1] >= 0xA0) ||
        (length == 4 && c == 0xF0 && s[1] < 0x90) || (length == 4 && c == 0xF4 && s[1] >= 0x90)) {
        return 0;
    }
    return length;
}

}  // namespace zq::host

#endif
