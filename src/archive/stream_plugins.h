// The plug-ins' member streams (trawl_plugin.h), for the search API: each
// library is loaded once per process, the first time an archive needs it,
// and stays loaded; the tables are read-only afterwards, so any number of
// threads read archives through them at once. Nothing here touches the ten
// exports' run state: the libraries are found beside the engine's own module,
// or in the directory the host chose (trawl_set_plugin_directory).
#pragma once

#include "archive/plugin.h"
#include "trawl_plugin.h"

namespace trawl {

// The directory (native encoding, with or without its separator; empty: the
// engine's own) the libraries are loaded from; it counts for the loads after
// it, so a host sets it before its first archive.
void SetStreamPluginDirectory(const char* directory);

// The member stream of the plug-in of `kind`; null when the library is
// missing or offers none (it is then used through extraction only).
const TrawlMemberStream* StreamPluginOf(ArchiveKind kind);

// The plug-in that reads every format the library knows (kind 0's, the one
// "try all" meets first): the reader for archives known by content.
constexpr ArchiveKind kEveryFormatKind = 0;

}  // namespace trawl
