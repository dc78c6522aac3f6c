// UTF-8 decoding and the Windows-1252 code page, for expressions given as
// UTF-8 text: pure functions over bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace trawl {

// Decodes the code point at text[*at] (text is NUL-terminated) and moves *at
// past it; -1 for a malformed or overlong sequence, a surrogate or a value
// beyond U+10FFFF (*at then moves one byte).
inline int32_t DecodeUtf8(const char* text, size_t* at) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text);
    const uint8_t lead = bytes[*at];
    int32_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0) {
        ++*at;
        return -1;
    }
    int32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (int32_t i = 1; i < length; ++i) {
        const uint8_t next = bytes[*at + i];
        if ((next & 0xC0) != 0x80) {
            ++*at;
            return -1;
        }
        value = (value << 6) | (next & 0x3F);
    }
    constexpr int32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    *at += static_cast<size_t>(length);
    if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return -1;
    return value;
}

// The Windows-1252 byte of a code point, or -1 when the code page has none.
// Bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D, which the code page leaves
// undefined, stand for the C1 controls of the same value, as Windows maps
// them.
inline int32_t Windows1252Byte(int32_t codePoint) {
    if (codePoint < 0x80 || (codePoint >= 0xA0 && codePoint <= 0xFF)) return codePoint;
    constexpr uint16_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    for (int32_t i = 0; i < 32; ++i)
        if (kHigh[i] == codePoint) return 0x80 + i;
    return -1;
}

// UTF-8 text to UTF-16 units, at most `capacity`; the number written, or -1
// when the text is malformed or does not fit.
inline int32_t Utf8ToUtf16(const char* text, uint16_t* out, int32_t capacity) {
    int32_t written = 0;
    for (size_t at = 0; text[at] != '\0';) {
        const int32_t codePoint = DecodeUtf8(text, &at);
        if (codePoint < 0) return -1;
        const int32_t units = codePoint >= 0x10000 ? 2 : 1;
        if (written + units > capacity) return -1;
        if (units == 1) {
            out[written++] = static_cast<uint16_t>(codePoint);
        } else {
            const int32_t value = codePoint - 0x10000;
            out[written++] = static_cast<uint16_t>(0xD800 + (value >> 10));
            out[written++] = static_cast<uint16_t>(0xDC00 + (value & 0x3FF));
        }
    }
    return written;
}

}  // namespace trawl
