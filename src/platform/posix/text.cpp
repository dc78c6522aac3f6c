/*
 * Maps single-byte text through lookup tables, one unit out for each byte in, so lengths stay the
 * same; names cross between UTF-8 and ANSI as unchanged bytes.
 */
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/codepage_tables.h"

namespace trawl::platform {
namespace {
void Translate(char* text, const uint8_t (&table)[256]) {
    // Without the uint8_t cast a signed char of 0xE9 would index the table at -23.
    for (; *text != '\0'; ++text) *text = static_cast<char>(table[static_cast<uint8_t>(*text)]);
}
}  // namespace

void CharLowerInPlace(char* text) { Translate(text, codepage::kAnsiLower); }
void CharUpperInPlace(char* text) { Translate(text, codepage::kAnsiUpper); }
void AnsiToOemInPlace(char* text) { Translate(text, codepage::kAnsiToOem); }
void OemToAnsiInPlace(char* text) { Translate(text, codepage::kOemToAnsi); }

int AnsiToUtf16(const char* text, int length, uint16_t* out, int capacity) {
    // Nothing is written unless all of it fits, and no terminator is added.
    if (length <= 0 || length > capacity) return 0;
    for (int i = 0; i < length; ++i) out[i] = codepage::kAnsiToUtf16[static_cast<uint8_t>(text[i])];
    return length;
}

namespace {
size_t CopyName(const char* text, char* out, size_t capacity) {
    const size_t length = std::strlen(text);
    // The terminator needs room too: capacity 8 takes 7 characters.
    if (length >= capacity) return 0;
    std::memcpy(out, text, length + 1);
    return length;
}
}  // namespace

size_t Utf8ToAnsiName(const char* text, char* out, size_t capacity) { return CopyName(text, out, capacity); }
size_t AnsiToUtf8Name(const char* text, char* out, size_t capacity) { return CopyName(text, out, capacity); }

}  // namespace trawl::platform
