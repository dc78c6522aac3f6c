// How a finder sees a text byte: as it is, or through the FoldTable. The hot
// loops are templates on one of these, so the exact instantiation pays nothing
// for folding and no loop tests a case flag per byte.
#pragma once

#include <cstdint>

#include "match/matcher_state.h"

namespace trawl {

struct ExactBytes {
    explicit ExactBytes(const ScanState&) {}
    uint8_t operator()(uint8_t b) const { return b; }
};

struct FoldedBytes {
    explicit FoldedBytes(const ScanState& scan) : table(scan.foldTable) {}
    uint8_t operator()(uint8_t b) const { return table[b]; }
    const uint8_t* table;
};

}  // namespace trawl
