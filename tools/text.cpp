/*
 * Decodes bytes in one of four encodings, a character at a time, and appends them to the caller's
 * string as readable UTF-8 or as JSON. NextCharacter is the shared step: AppendShown and
 * DecodeExactly both walk the data with it and advance by the length it returns. They part ways on
 * bytes that are no character: AppendShown escapes them and goes on, while DecodeExactly gives up,
 * which makes AppendJsonText write the whole input as base64 instead. No state is kept between
 * calls.
 */
#include "text.h"

namespace trawl_cli::text {
namespace {

// The upper halves of the two code pages, as Unicode. Windows-1252's five
// undefined bytes (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand for the C1 controls
// of the same value, as Windows maps them, and so are escaped.
constexpr uint16_t kAnsiHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};
constexpr uint16_t kOemHigh[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Refuses the C0 controls except tab, DEL and the C1 range 0x80 to 0x9F. A newline is refused too,
// so shown text stays on one line.
bool Showable(uint32_t codePoint) {
    return codePoint == '\t' || (codePoint >= 0x20 && codePoint != 0x7F && !(codePoint >= 0x80 && codePoint < 0xA0));
}

void AppendEscaped(std::string* out, const uint8_t* bytes, size_t count) {
    static const char kDigits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < count; ++i) {
        *out += "\\x";
        *out += kDigits[bytes[i] >> 4];
        *out += kDigits[bytes[i] & 15];
    }
}

// Escapes the source bytes, not the code point, so a UTF-16 U+0001 appears as \x01\x00.
void AppendCharacter(std::string* out, uint32_t codePoint, const uint8_t* bytes, size_t count, bool doubleBackslash) {
    if (!Showable(codePoint)) {
        AppendEscaped(out, bytes, count);
    } else if (codePoint == '\\' && doubleBackslash) {
        *out += "\\\\";
    } else {
        AppendUtf8(out, codePoint);
    }
}

// The code point of the valid UTF-8 sequence at data[0..size), with its
// length in *length; -1 (length 1) when the bytes there are not one.
int32_t DecodeUtf8(const uint8_t* data, size_t size, size_t* length) {
    *length = 1;
    const uint8_t lead = data[0];
    if (lead < 0x80) return lead;
    // The high bits of the lead byte give the length; a continuation byte or a lead from 0xF8 up
    // gives 0.
    const size_t need = (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    // Failures leave the length at 1, so decoding resumes at the very next byte: E2 82 41 yields
    // two broken bytes and then an A.
    if (need == 0 || need > size) return -1;
    // The mask keeps the payload bits of the lead: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes. E2 82
    // AC starts with 2, grows to 0x82 and ends as 0x20AC.
    uint32_t value = lead & (0x7F >> need);
    for (size_t i = 1; i < need; ++i) {
        if ((data[i] & 0xC0) != 0x80) return -1;
        value = (value << 6) | (data[i] & 0x3F);
    }
    // The least value that needs each length. It rejects overlong forms such as C0 80, which would
    // decode to 0 and not encode back to the same bytes.
    constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kSmallest[need] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return -1;
    *length = need;
    return static_cast<int32_t>(value);
}

// One character of `encoding` text at data[0..size), size > 0: its code
// point and bytes, or -1 with the bytes that are no character (a broken
// UTF-8 byte, a lone UTF-16 surrogate, an odd byte at the end of UTF-16).
struct Character {
    int32_t codePoint;
    size_t length;
};

// The length is at least 1 for non-empty data; the loops that call this rely on it to move
// forward.
Character NextCharacter(const uint8_t* data, size_t size, Encoding encoding) {
    switch (encoding) {
        case Encoding::Utf8: {
            size_t length = 1;
            const int32_t codePoint = DecodeUtf8(data, size, &length);
            return Character{codePoint, length};
        }
        case Encoding::Ansi:
        case Encoding::Oem: {
            const uint8_t byte = data[0];
            if (byte < 0x80) return Character{byte, 1};
            // Windows-1252 equals Unicode from 0xA0 up, so its table covers just 0x80 to 0x9F,
            // while code page 437 needs all 128 entries.
            return Character{encoding == Encoding::Ansi ? (byte < 0xA0 ? kAnsiHigh[byte - 0x80] : byte)
                                                        : kOemHigh[byte - 0x80],
                             1};
        }
        case Encoding::Utf16: {
            if (size < 2) return Character{-1, size};
            const uint32_t unit = data[0] | (data[1] << 8);
            if (unit < 0xD800 || unit >= 0xE000) return Character{static_cast<int32_t>(unit), 2};
            // A high surrogate counts only with a low one behind it: D83D DE00 gives 0x10000 +
            // (0x3D << 10) + 0x200, which is 0x1F600.
            if (unit < 0xDC00 && size >= 4) {
                const uint32_t low = data[2] | (data[3] << 8);
                if (low >= 0xDC00 && low < 0xE000)
                    return Character{static_cast<int32_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)), 4};
            }
            // Takes just the lone surrogate's two bytes, so that the unit after it is still
            // decoded on its own.
            return Character{-1, 2};
        }
    }
    return Character{-1, 1};
}

}  // namespace

const char* EncodingName(Encoding encoding) {
    switch (encoding) {
        case Encoding::Utf8: return "UTF-8";
        case Encoding::Ansi: return "Windows-1252";
        case Encoding::Oem: return "CP437";
        case Encoding::Utf16: return "UTF-16LE";
    }
    return "";
}

// Does not check its argument: a surrogate or a value above 0x10FFFF would come out as invalid
// UTF-8. U+00E9 takes the second branch and becomes C3 A9.
void AppendUtf8(std::string* out, uint32_t codePoint) {
    if (codePoint < 0x80) {
        *out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        *out += static_cast<char>(0xC0 | (codePoint >> 6));
        *out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        *out += static_cast<char>(0xE0 | (codePoint >> 12));
        *out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        *out += static_cast<char>(0xF0 | (codePoint >> 18));
        *out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        *out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

void AppendShown(std::string* out, const uint8_t* data, size_t size, Encoding encoding, bool doubleBackslash) {
    for (size_t at = 0; at < size;) {
        const Character character = NextCharacter(data + at, size - at, encoding);
        if (character.codePoint < 0) AppendEscaped(out, data + at, character.length);
        else AppendCharacter(out, static_cast<uint32_t>(character.codePoint), data + at, character.length,
                             doubleBackslash);
        at += character.length;
    }
}

// Counts the bytes that are not continuation bytes, so a character that `bytes` cuts in two is
// counted. A position past the end counts the whole text.
size_t CodePointsBefore(const std::string& text, size_t bytes) {
    size_t count = 0;
    for (size_t i = 0; i < bytes && i < text.size(); ++i)
        if ((static_cast<uint8_t>(text[i]) & 0xC0) != 0x80) ++count;
    return count;
}

namespace {

void AppendBase64(std::string* out, const uint8_t* data, size_t size) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (size_t at = 0; at < size; at += 3) {
        const size_t count = size - at < 3 ? size - at : 3;
        uint32_t group = static_cast<uint32_t>(data[at]) << 16;
        if (count > 1) group |= static_cast<uint32_t>(data[at + 1]) << 8;
        if (count > 2) group |= data[at + 2];
        // A group of `count` bytes fills count + 1 digits and the rest is padding: the single byte
        // 0x4D gives TQ==.
        for (size_t digit = 0; digit < 4; ++digit)
            *out += digit <= count ? kAlphabet[(group >> (18 - 6 * digit)) & 63] : '=';
    }
}

// The code points of `encoding` text, each appended to *points; false when
// some bytes are no character of it (a broken UTF-8 sequence, a lone UTF-16
// surrogate, an odd byte at the end of UTF-16).
bool DecodeExactly(const uint8_t* data, size_t size, Encoding encoding, std::u32string* points) {
    for (size_t at = 0; at < size;) {
        const Character character = NextCharacter(data + at, size - at, encoding);
        // Leaves the points decoded so far in *points, so the caller must discard them on false.
        if (character.codePoint < 0) return false;
        *points += static_cast<char32_t>(character.codePoint);
        at += character.length;
    }
    return true;
}

void AppendJsonString(std::string* out, const std::u32string& points) {
    static const char kDigits[] = "0123456789abcdef";
    auto unit = [&](uint32_t value) {
        *out += "\\u";
        // The digits are always four, so a value must fit in 16 bits.
        for (int shift = 12; shift >= 0; shift -= 4) *out += kDigits[(value >> shift) & 15];
    };
    *out += '"';
    for (const char32_t codePoint : points) {
        if (codePoint == '"' || codePoint == '\\') {
            *out += '\\';
            *out += static_cast<char>(codePoint);
        } else if (codePoint == '\n') {
            *out += "\\n";
        } else if (codePoint == '\t') {
            *out += "\\t";
        } else if (codePoint < 0x20 || codePoint >= 0x7F) {
            if (codePoint >= 0x10000) {
                unit(0xD800 + ((codePoint - 0x10000) >> 10));
                unit(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
            } else {
                unit(codePoint);
            }
        } else {
            *out += static_cast<char>(codePoint);
        }
    }
    *out += '"';
}

}  // namespace

void AppendJsonText(std::string* out, const uint8_t* data, size_t size, Encoding encoding) {
    std::u32string points;
    // Decoded in full before anything is appended, because the choice of key depends on the last
    // byte as much as the first. Empty input counts as text, and the two code pages never fail,
    // since each of their bytes has a code point.
    if (DecodeExactly(data, size, encoding, &points)) {
        *out += "{\"text\":";
        AppendJsonString(out, points);
    } else {
        *out += "{\"bytes\":\"";
        AppendBase64(out, data, size);
        *out += '"';
    }
    *out += '}';
}

void AppendJsonText(std::string* out, const std::string& utf8) {
    AppendJsonText(out, reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size(), Encoding::Utf8);
}

}  // namespace trawl_cli::text
