// Quick Search tables: the bad-character distances indexed by the text byte
// right after the window, and the guard distance after a last-byte hit.
#pragma once

#include <cstdint>

namespace trawl {

// `length` >= 1. Entry b is length - j for the last j with pattern[j] == b,
// else length + 1. `guard` is 0 for one byte; otherwise the smallest g in
// 0..length-2 with pattern[length-2-g] == pattern[length-1], or length - 1 when
// the last byte occurs nowhere else: after a window whose last byte matched,
// none of the next g windows can hold the pattern.
void BuildShiftTable(const uint8_t* pattern, int32_t length, int32_t table[256], int32_t* guard);

}  // namespace trawl
