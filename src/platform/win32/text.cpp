/*
 * Changes case in place and converts text between the ANSI code page and OEM, UTF-16 and UTF-8.
 * The two name conversions share one helper, which goes through a temporary UTF-16 buffer on the
 * engine's heap and reports failure as length 0. The way to ANSI is strict, as a name with a
 * replaced character would be another file's name.
 */
#include "platform/win32/win32.h"

namespace trawl::platform {

void CharLowerInPlace(char* text) { CharLowerA(text); }
void CharUpperInPlace(char* text) { CharUpperA(text); }
void AnsiToOemInPlace(char* text) { CharToOemA(text, text); }
void OemToAnsiInPlace(char* text) { OemToCharA(text, text); }

int AnsiToUtf16(const char* text, int length, uint16_t* out, int capacity) {
    if (length <= 0) return 0;
    return MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, text, length,
                               reinterpret_cast<wchar_t*>(out), capacity);
}

namespace {
// Through UTF-16; `strict` refuses a character the target code page lacks
// rather than putting a look-alike or '?' in its place.
size_t Convert(const char* text, UINT from, UINT to, bool strict, char* out, size_t capacity) {
    if (capacity == 0 || capacity > 0x7FFFFFFF) return 0;
    // The length of -1 makes the count include the terminator; malformed input gives 0 here.
    const int units = MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    if (units <= 0) return 0;
    wchar_t* wide = static_cast<wchar_t*>(AllocateZeroed(static_cast<size_t>(units) * sizeof(wchar_t)));
    if (wide == nullptr) return 0;
    int written = 0;
    if (MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, text, -1, wide, units) == units) {
        BOOL usedDefault = FALSE;
        // Without `strict` the last argument is null, as a CP_UTF8 target requires, and
        // usedDefault stays FALSE.
        written = WideCharToMultiByte(to, strict ? WC_NO_BEST_FIT_CHARS : 0, wide, units, out,
                                      static_cast<int>(capacity), nullptr, strict ? &usedDefault : nullptr);
        if (usedDefault) written = 0;
    }
    Release(wide);
    // The terminator is not counted: "abc" writes 4 bytes and returns 3.
    return written > 0 ? static_cast<size_t>(written - 1) : 0;
}
}  // namespace

size_t Utf8ToAnsiName(const char* text, char* out, size_t capacity) {
    if (text[0] == '\0' && capacity > 0) return out[0] = '\0', 0;
    return Convert(text, CP_UTF8, CP_ACP, true, out, capacity);
}

size_t AnsiToUtf8Name(const char* text, char* out, size_t capacity) {
    return Convert(text, CP_ACP, CP_UTF8, false, out, capacity);
}

}  // namespace trawl::platform
