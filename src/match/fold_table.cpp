#include "match/fold_table.h"

#include "platform/platform.h"

namespace trawl {
namespace {

struct FoldTable {
    uint8_t bytes[256];
};

FoldTable ComputeFoldTable(int32_t oemText) {
    FoldTable table{};
    for (int b = 0; b < 256; ++b) {
        // The conversions work on zero-terminated strings; byte 0 is the
        // empty string and stays 0.
        char text[2] = {static_cast<char>(b), '\0'};
        if (oemText) platform::OemToAnsiInPlace(text);
        platform::CharLowerInPlace(text);
        if (oemText) platform::AnsiToOemInPlace(text);
        table.bytes[b] = static_cast<uint8_t>(text[0]);
    }
    return table;
}

}  // namespace

// The code pages do not change while the process runs, so each table is
// computed once (768 conversion calls, a few microseconds a file otherwise)
// and only copied afterwards; the statics are initialised once, thread-safe.
void BuildFoldTableInto(uint8_t table[256], int32_t oemText, int32_t asciiOnly) {
    if (asciiOnly) {
        for (int b = 0; b < 256; ++b) table[b] = static_cast<uint8_t>(b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b);
        return;
    }
    static const FoldTable ansi = ComputeFoldTable(0);
    static const FoldTable oem = ComputeFoldTable(1);
    const FoldTable& source = oemText ? oem : ansi;
    for (int b = 0; b < 256; ++b) table[b] = source.bytes[b];
}

}  // namespace trawl
