// Path text helpers shared by the plug-in selection and the dialogs.
#pragma once

#include <cstdint>

namespace trawl {

// The last path component: what follows the last backslash, slash or drive
// colon (the whole text when there is none).
inline const char* LastPathComponent(const char* path) {
    const char* component = path;
    for (const char* p = path; *p != '\0'; ++p)
        if (*p == '\\' || *p == '/' || *p == ':') component = p + 1;
    return component;
}

// Writes `value` in decimal without leading zeros and a NUL; `out` holds at
// least kMaxDecimalDigits + 1 characters. Returns the number of digits.
constexpr int kMaxDecimalDigits = 20;  // 2^64 - 1 has 20 digits
inline int FormatDecimal(uint64_t value, char* out) {
    char reversed[kMaxDecimalDigits];
    int count = 0;
    do {
        reversed[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int i = 0; i < count; ++i) out[i] = reversed[count - 1 - i];
    out[count] = '\0';
    return count;
}

}  // namespace trawl
