#include "match/shift_table.h"

namespace trawl {

void BuildShiftTable(const uint8_t* pattern, int32_t length, int32_t table[256], int32_t* guard) {
    for (int b = 0; b < 256; ++b) table[b] = length + 1;
    for (int32_t j = 0; j < length; ++j) table[pattern[j]] = length - j;

    *guard = 0;
    if (length == 1) return;
    const uint8_t last = pattern[length - 1];
    int32_t g = 0;
    while (g <= length - 2 && pattern[length - 2 - g] != last) ++g;
    *guard = g;  // length - 1 when the loop ran off the front
}

}  // namespace trawl
