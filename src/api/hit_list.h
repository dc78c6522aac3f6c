// The hit array inside the host's HitList: allocation, growth, release.
#pragma once

#include <cstdint>

#include "trawl.h"

namespace trawl {

constexpr int32_t kHitBlock = 1024;  // initial capacity and growth step

// Zeroes the record and allocates 1024 hits; 0 (record all zero) on failure.
int AllocateHitList(HitList* hitList);
// Appends to currentHitList; 0 when the array cannot grow (nothing recorded).
int AppendHit(int32_t offset, int32_t span);

}  // namespace trawl
