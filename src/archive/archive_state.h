// Archive access state, as held in RunState: the module directory, the loaded
// plug-in, the password prompt buffers and the removal's working storage.
#pragma once

#include <cstdint>

#include "trawl_plugin.h"

namespace trawl {

constexpr int kPathBufferSize = 272;    // 271 characters and a NUL
constexpr int kPromptCopySize = 288;    // the prompt's copies of the names: 287 and a NUL
constexpr int kPasswordTextSize = 271;  // the password field's text: 270 and a NUL
constexpr int kWipeBufferSize = 65536;

// The loaded plug-in: its library handle and one address per entry point, in
// resolution order. A null module means none is loaded.
struct PluginTable {
    void* module;
#define TRAWL_PLUGIN_TABLE_FIELD(name) PluginUnusedFn name;
    TRAWL_PLUGIN_ENTRY_POINTS(TRAWL_PLUGIN_TABLE_FIELD)
#undef TRAWL_PLUGIN_TABLE_FIELD
};

struct ArchiveState {
    char moduleDirectory[kPathBufferSize];  // where plug-ins are loaded from, with a trailing separator
    char pluginDirectory[kPathBufferSize];  // the host's choice of it, or empty for the engine's own directory
    PluginTable plugin;                     // valid while module != null
    int32_t passwordUsed;                   // 1 once a password dialog was confirmed
    uint32_t fileNamePollCount;             // file-name callbacks since the last host poll; never reset
    char currentArchive[kPathBufferSize];   // the archive being extracted, for dialog 5022
    char promptArchive[kPromptCopySize];    // what the dialog procedures read
    char promptName[kPromptCopySize];
    char passwordText[kPasswordTextSize];   // the confirmed password; zeroed once handed on
    int32_t removeResult;                   // overall result of one RemoveDirTree
    uint8_t wipeBuffer[kWipeBufferSize];    // WipeFile's pattern buffer
};

}  // namespace trawl
