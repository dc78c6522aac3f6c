// The member stream (trawl_plugin.h): the table every plug-in returns from
// its TrawlGetMemberStream export, on the shared reader.
#pragma once

#include <cstdint>

#include "trawl_plugin.h"

namespace trawl_plugin {

// The table of `version`, or null for a version this reader does not know.
const TrawlMemberStream* MemberStreamTable(uint32_t version);

}  // namespace trawl_plugin
