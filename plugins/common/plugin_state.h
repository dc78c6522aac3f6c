// The process-wide state of one plug-in library: the engine's callbacks, the
// extraction settings and the last status. The engine drives a plug-in from
// one thread and opens one archive at a time, so one record suffices.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugin_status.h"
#include "trawl_plugin.h"

namespace trawl_plugin {

// Every path the plug-in builds fits in this many bytes with its NUL; longer
// ones are refused (the engine's own paths stay below 272 bytes).
constexpr size_t kPathCapacity = 1024;

struct PluginCallbacks {
    ArcFileNameProc fileName;        // once per member considered; 0 stops
    ArcSkipFileProc skipFile;        // stored only
    ArcCryptKeyProc cryptKey;        // asked for a member's password
    ArcProgressProc progress;        // while data is written; 0 stops
    ArcOkToReplaceProc okToReplace;  // before an existing file is replaced; 2 stops
};

struct PluginState {
    int32_t status;                   // last recorded PluginStatus
    PluginCallbacks callbacks;        // null until the engine registers one
    char destination[kPathCapacity];  // empty until SetDecompExtraFeatures
    int32_t extractWithPaths;         // 1: member paths kept; 0: last component only
    int32_t archiveOpen;              // 1 between a successful InitArcFile and DoneArcFile
};

PluginState& State();

// Stores `status` as the last status and returns it.
int32_t Record(int32_t status);

// The file-name callback for one member considered; false when it asks to stop.
bool MemberConsidered();
// The progress callback; false when it asks to stop.
bool ProgressContinues();
// The replace callback before an existing file is replaced; false: stop.
bool ReplaceAllowed();
// Asks the crypt-key callback for the password of `memberName` into `key`
// (capacity ARC_KEY_MAX_CHARS + 1 at least). False when no callback is set
// or it gave no key. The key is always NUL-terminated afterwards.
bool AskPassword(const char* memberName, char* key, size_t capacity);
// Zeroes a copy of a password (or keys derived from one) with stores the
// compiler cannot drop as dead, once the copy is no longer needed.
void ClearSecret(void* buffer, size_t size);

}  // namespace trawl_plugin
