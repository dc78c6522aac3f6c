// Per-item and per-segment results of the matcher preparation beyond the
// Quick Search tables. Plain data, filled by PrepareMatchers.
#pragma once

#include <cstdint>

namespace trawl {

struct SegmentPlan {
    int32_t reserved;
};

struct ItemPlan {
    int32_t reserved;
};

}  // namespace trawl
