// The FoldTable: the lower-case form of every byte in the searched code page.
#pragma once

#include <cstdint>

namespace trawl {

// Fills `table` with the ANSI lower-case form of every byte, or, when
// `oemText` is set, the OEM byte of the lower-cased ANSI counterpart of every
// OEM byte; with `asciiOnly` (UTF-8 text) A to Z fold to a to z and every
// other byte maps to itself. Entry 0 is always 0.
void BuildFoldTableInto(uint8_t table[256], int32_t oemText, int32_t asciiOnly = 0);

}  // namespace trawl
