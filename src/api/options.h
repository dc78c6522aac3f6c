// Decoding of the host's SearchOptions into the run flags and delimiter table.
#pragma once

#include "expr/expression_state.h"
#include "trawl.h"

namespace trawl {

void DecodeSearchOptions(const SearchOptions* options);

// The pieces of it, for any compilation: each SEARCH_OPT_* bit set in `bits`
// sets its flag; the delimiter table from the host's string (the default set
// and byte 0 when it is null or empty).
void DecodeOptionBits(uint32_t bits, RunFlags& flags);
void FillDelimiterTable(const char* delimiters, int32_t table[256]);

}  // namespace trawl
