// Decoding of the host's SearchOptions into the run flags and delimiter table.
#pragma once

#include "trawl.h"

namespace trawl {

void DecodeSearchOptions(const SearchOptions* options);

}  // namespace trawl
