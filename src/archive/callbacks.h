// The five callbacks the engine hands to an archive plug-in (C calling
// convention). They run on the caller's thread inside the plug-in's calls.
#pragma once

#include <cstdint>

#include "trawl_plugin.h"

namespace trawl {

constexpr uint32_t kFileNamePollInterval = 129;  // the host is polled on every 129th call

extern "C" {
// Nonzero to go on: the call count, or on every 129th call the host poll's
// result (1 without a registered SetFileNameProc).
int32_t TRAWL_PLUGIN_CALL ArcFileNameCallback(void);
int32_t TRAWL_PLUGIN_CALL ArcSkipFileCallback(void);  // always 1
// Writes at most 249 characters and a NUL into keyBuffer and returns 1 when
// the user confirmed a password; 0 (keyBuffer untouched) otherwise.
int32_t TRAWL_PLUGIN_CALL ArcCryptKeyCallback(int32_t reserved, char* keyBuffer, const char* name, int32_t kind);
int32_t TRAWL_PLUGIN_CALL ArcProgressCallback(void);     // 1 while the status is 0, else 0
int32_t TRAWL_PLUGIN_CALL ArcOkToReplaceCallback(void);  // 0 while the status is 0, else 2
}

}  // namespace trawl
