#include "expr/term.h"

#include <cstring>

#include "trawl.h"
#include "expr/unicode.h"
#include "platform/platform.h"

namespace trawl {
namespace {

// 1023 hexadecimal digits (one '0' put in front) give at most 512 bytes and
// 1023 binary digits 128, so a byte term always fits the pattern.
static_assert(kTermBufferSize / 2 <= kPatternSize, "every byte term fits a pattern");
// The UTF-16 buffer has one unit per character of the term buffer.
constexpr int kUtf16Units = kTermBufferSize;

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

int HexValue(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

// Removes the marker: `count` characters at the start or one at the end.
void RemoveMarker(char* text, ByteMarker marker, int count) {
    const size_t length = std::strlen(text);
    if (marker == ByteMarker::kEnd) {
        if (length > 0) text[length - 1] = '\0';
    } else if (marker == ByteMarker::kStart) {
        const size_t removed = static_cast<size_t>(count) < length ? static_cast<size_t>(count) : length;
        std::memmove(text, text + removed, length - removed + 1);
    }
}

// Packs `digits` checked binary (1 bit) or hexadecimal (4 bit) digits into
// bytes over the start of `text`, most significant first, and returns the
// byte count. The first byte is left-padded with zero digits, so it takes
// digits % (8 / bits) of them when that is not 0. The bytes never outrun the
// digits they are read from, so packing in place is safe.
int32_t PackDigits(char* text, size_t digits, unsigned bits) {
    const size_t perByte = 8 / bits;
    const size_t padding = (perByte - digits % perByte) % perByte;
    size_t count = 0;
    unsigned value = 0;
    for (size_t i = 0; i < digits; ++i) {
        value = (value << bits) | static_cast<unsigned>(bits == 1 ? text[i] - '0' : HexValue(text[i]));
        if ((padding + i + 1) % perByte == 0) {
            text[count++] = static_cast<char>(value);
            value = 0;
        }
    }
    return static_cast<int32_t>(count);
}

// UTF-8 text: A to Z only; every byte from 0x80 on is part of a multi-byte
// character and stays as it is.
void LowerAsciiInPlace(char* text) {
    for (; *text != '\0'; ++text)
        if (*text >= 'A' && *text <= 'Z') *text = static_cast<char>(*text - 'A' + 'a');
}

bool Matches(const char* text, const char* at) { return std::strncmp(text, at, std::strlen(at)) == 0; }

void ClearTextFlags(RunFlags& flags) {
    flags.oemText = 0;
    flags.caseSensitive = 0;
    flags.wholeWords = 0;
}

void StoreBytes(SearchItem* item, const void* bytes, size_t length, int32_t type) {
    std::memcpy(item->pattern, bytes, length);
    item->length = static_cast<int32_t>(length);
    item->type = type;
}

// A byte-term run's term: a hexadecimal or binary byte string, matched exactly.
void CompileByteTerm(ExprContext& cx, SearchItem* item, char* text) {
    ClearTextFlags(*cx.flags);
    int32_t count = 0;
    const int32_t status = ParseByteTerm(text, &count);
    if (status != SEARCH_OK) cx.Fail(status);
    if (status != SEARCH_OK || count == 0) return;
    StoreBytes(item, text, static_cast<size_t>(count), TERM_PLAIN);
}

// A UTF-16 run's term: its UTF-16 units, low byte first, matched exactly.
void CompileUtf16Term(ExprContext& cx, SearchItem* item, const char* text) {
    ClearTextFlags(*cx.flags);
    uint16_t units[kUtf16Units];
    int produced = 0;
    if (cx.utf8Terms) {
        produced = Utf8ToUtf16(text, units, kUtf16Units);
        if (produced < 0) {
            cx.Fail(kStatusEncoding);
            return;
        }
    } else {
        produced = platform::AnsiToUtf16(text, static_cast<int>(std::strlen(text)), units, kUtf16Units);
    }
    if (produced <= 0) return;
    if (produced * 2 > kPatternSize) {
        cx.Fail(SEARCH_ERR_EXPRESSION);
        return;
    }
    for (int i = 0; i < produced; ++i) {
        item->pattern[2 * i] = static_cast<uint8_t>(units[i] & 0xFF);
        item->pattern[2 * i + 1] = static_cast<uint8_t>(units[i] >> 8);
    }
    item->length = produced * 2;
    item->type = TERM_PLAIN;
}

// A non-empty text term after folding: a star term with its segments, or a
// plain, wildcard or escape term by its question marks, quotes removed.
void CompileTextTerm(ExprContext& cx, SearchItem* item, char* text) {
    if ((ClassifyTerm(text) & kHasFreeStar) != 0) {
        const size_t length = std::strlen(text);
        if (length > static_cast<size_t>(kPatternSize)) {
            cx.Fail(SEARCH_ERR_EXPRESSION);
            return;
        }
        StoreBytes(item, text, length, TERM_STAR);
        const int32_t status = BuildSegments(item, text);
        if (status != SEARCH_OK) cx.Fail(status);
        return;
    }
    const int32_t type = ClassifyQuestionMarks(text);
    RemoveTermQuotes(text, type);
    const size_t length = std::strlen(text);
    if (length > static_cast<size_t>(kPatternSize)) {
        cx.Fail(SEARCH_ERR_EXPRESSION);
        return;
    }
    StoreBytes(item, text, length, type);
}

// A literal term: every byte stands for itself, '?', '*' and '"' too.
void CompileLiteralTerm(ExprContext& cx, SearchItem* item, const char* text) {
    const size_t length = std::strlen(text);
    if (length > static_cast<size_t>(kPatternSize)) {
        cx.Fail(SEARCH_ERR_EXPRESSION);
        return;
    }
    StoreBytes(item, text, length, TERM_PLAIN);
}

// The characters up to the first free '*' at or after `start` of `text`.
size_t SegmentEnd(const char* text, size_t start) {
    size_t i = start;
    while (text[i] != '\0' && !(text[i] == '*' && !IsQuotedAt(text, static_cast<int>(i)))) ++i;
    return i;
}

}  // namespace

bool IsQuotedAt(const char* text, int index) {
    return index > 0 && text[index - 1] == '"' && text[index] != '\0' && text[index + 1] == '"';
}

void CompileTerm(ExprContext& cx, SearchItem* items, const char* termText, int32_t row, int32_t prefixOperator,
                 int32_t operandPosition) {
    SearchItem* item = &items[row];
    item->prefixOperator = prefixOperator;
    item->operandPosition = operandPosition;
    const size_t termLength = strnlen(termText, kTermBufferSize);
    if (termLength >= static_cast<size_t>(kTermBufferSize)) {
        cx.Fail(SEARCH_ERR_EXPRESSION);
        return;
    }
    char text[kTermBufferSize];
    std::memcpy(text, termText, termLength + 1);

    RunFlags& flags = *cx.flags;
    if (flags.byteTerms) {
        CompileByteTerm(cx, item, text);
        return;
    }
    // Read before the UTF-16 step clears wholeWords: with whole words on, the
    // first UTF-16 term of an expression keeps its outer stars. A literal
    // term keeps every character.
    if (!flags.wholeWords && !cx.literal) TrimOuterStars(text);
    if (flags.utf16Text) {
        CompileUtf16Term(cx, item, text);
        return;
    }
    if (!flags.caseSensitive && flags.utf8Text) LowerAsciiInPlace(text);
    else if (!flags.caseSensitive) platform::CharLowerInPlace(text);
    if (flags.oemText && !flags.utf8Text) platform::AnsiToOemInPlace(text);
    if (text[0] == '\0') return;
    if (cx.literal)
        CompileLiteralTerm(cx, item, text);
    else
        CompileTextTerm(cx, item, text);
}

int32_t ParseByteTerm(char* text, int32_t* outLength) {
    platform::CharUpperInPlace(text);
    const size_t length = std::strlen(text);
    *outLength = 0;
    if (length == 0) return SEARCH_OK;
    if (text[0] == 'B') return BinaryDigitsToBytes(text, outLength, ByteMarker::kStart);
    if (text[length - 1] == 'B') return BinaryDigitsToBytes(text, outLength, ByteMarker::kEnd);
    if (text[length - 1] == 'H') return HexDigitsToBytes(text, outLength, ByteMarker::kEnd, 1);
    if (text[0] == '$') return HexDigitsToBytes(text, outLength, ByteMarker::kStart, 1);
    if (Matches(text, "0X")) return HexDigitsToBytes(text, outLength, ByteMarker::kStart, 2);
    return HexDigitsToBytes(text, outLength, ByteMarker::kNone, 0);
}

int32_t BinaryDigitsToBytes(char* text, int32_t* outLength, ByteMarker marker) {
    *outLength = 0;
    if (text[0] == '\0') return SEARCH_OK;
    RemoveMarker(text, marker, 1);
    const size_t digits = std::strlen(text);
    for (size_t i = 0; i < digits; ++i) {
        if (text[i] != '0' && text[i] != '1') return SEARCH_ERR_BAD_BINARY;
    }
    *outLength = PackDigits(text, digits, 1);
    return SEARCH_OK;
}

int32_t HexDigitsToBytes(char* text, int32_t* outLength, ByteMarker marker, int prefixLength) {
    *outLength = 0;
    if (text[0] == '\0') return SEARCH_OK;
    RemoveMarker(text, marker, prefixLength);
    const size_t digits = std::strlen(text);
    for (size_t i = 0; i < digits; ++i) {
        if (!IsHexDigit(text[i])) return SEARCH_ERR_BAD_HEX;
    }
    *outLength = PackDigits(text, digits, 4);
    return SEARCH_OK;
}

void TrimOuterStars(char* text) {
    size_t length = std::strlen(text);
    if (length > 0 && text[0] == '*') {
        std::memmove(text, text + 1, length);
        --length;
    }
    if (length > 0 && text[length - 1] == '*') text[length - 1] = '\0';
}

int ClassifyTerm(const char* text) {
    int kinds = 0;
    for (int i = 0; text[i] != '\0'; ++i) {
        if (IsQuotedAt(text, i)) continue;
        if (text[i] == '*') kinds |= kHasFreeStar;
        if (text[i] == '?') kinds |= kHasFreeQuestionMark;
    }
    return kinds;
}

int32_t ClassifyQuestionMarks(const char* text) {
    bool literal = false;
    bool wildcard = false;
    for (int i = 0; text[i] != '\0'; ++i) {
        if (text[i] != '?') continue;
        if (IsQuotedAt(text, i))
            literal = true;
        else
            wildcard = true;
    }
    if (literal && wildcard) return TERM_ESCAPED;
    return wildcard ? TERM_WILDCARD : TERM_PLAIN;
}

void RemoveTermQuotes(char* text, int32_t type) {
    size_t from = 0;
    size_t to = 0;
    while (text[from] != '\0') {
        if (text[from] != '"') {
            text[to++] = text[from++];
        } else if (Matches(text + from, "\"\"\"")) {
            text[to++] = '"';
            from += 3;
        } else if (type == TERM_ESCAPED && Matches(text + from, "\"?\"")) {
            for (int k = 0; k < 3; ++k) text[to++] = text[from++];
        } else {
            ++from;
        }
    }
    text[to] = '\0';
}

int32_t BuildSegments(SearchItem* item, const char* text) {
    int32_t freeStars = 0;
    for (int i = 0; text[i] != '\0'; ++i)
        if (text[i] == '*' && !IsQuotedAt(text, i)) ++freeStars;
    // One segment more than free stars: each turn but the last ends at a star.
    const size_t room = static_cast<size_t>(freeStars) + 1;
    auto* segments = static_cast<SearchSegment*>(platform::AllocateZeroed(room * sizeof(SearchSegment)));
    if (segments == nullptr) return SEARCH_ERR_NO_MEMORY;
    item->segments = segments;
    // The whole term holds at most kPatternSize characters and at least one
    // free star, so a segment text, and its terminating zero, fit a pattern.
    char segmentText[kPatternSize];
    int32_t turns = 0;
    size_t start = 0;
    while (text[start] != '\0') {
        const size_t end = SegmentEnd(text, start);
        const size_t length = end - start;
        SearchSegment& segment = segments[turns++];
        if (length > 0) {
            std::memcpy(segmentText, text + start, length);
            segmentText[length] = '\0';
            const int32_t type = ClassifyQuestionMarks(segmentText);
            RemoveTermQuotes(segmentText, type);
            const size_t compiled = std::strlen(segmentText);
            std::memcpy(segment.pattern, segmentText, compiled + 1);
            segment.type = type;
            segment.length = static_cast<int32_t>(compiled);
        }
        start = text[end] == '\0' ? end : end + 1;
    }
    item->segmentCount = turns;
    return SEARCH_OK;
}

}  // namespace trawl
