// The matcher tables and the finders' working fields, as held in RunState.
#pragma once

#include <cstdint>

namespace trawl {

struct MatcherTables {
    uint8_t foldTable[256];  // lower-case form of every byte in the searched code page
};

struct ScanState {
    const uint8_t* scanPattern;
    int32_t scanLength;
    const int32_t* scanShiftTable;
    int32_t scanGuard;
    int64_t lastWindow;  // last start of a window: text size minus scanLength
    int64_t matchStart;  // first byte of the match just reported
};

}  // namespace trawl
