#include "match/fold_table.h"

#include "platform/platform.h"

namespace trawl {

void BuildFoldTableInto(uint8_t table[256], int32_t oemText, int32_t asciiOnly) {
    if (asciiOnly) {
        for (int b = 0; b < 256; ++b) table[b] = static_cast<uint8_t>(b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b);
        return;
    }
    for (int b = 0; b < 256; ++b) {
        // The conversions work on zero-terminated strings; byte 0 is the
        // empty string and stays 0.
        char text[2] = {static_cast<char>(b), '\0'};
        if (oemText) platform::OemToAnsiInPlace(text);
        platform::CharLowerInPlace(text);
        if (oemText) platform::AnsiToOemInPlace(text);
        table[b] = static_cast<uint8_t>(text[0]);
    }
}


}  // namespace trawl
