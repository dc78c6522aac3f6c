// Choosing, loading and opening an archive plug-in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "trawl_plugin.h"

namespace trawl {

using ArchiveKind = int;  // 0..11, or -1 for no kind
constexpr int kArchiveKindCount = 12;
constexpr int kTryAllKindCount = 8;  // kinds 0..7 are offered an archive of unknown format

// The entry points' statuses the engine tells apart (the plug-ins' status
// table); the member stream reports the same codes under its own names.
enum PluginStatus : int32_t {
    kPluginNotArchive = TRAWL_STREAM_ERR_NOT_ARCHIVE,
    kPluginCorrupt = TRAWL_STREAM_ERR_CORRUPT,
    kPluginCrypt = TRAWL_STREAM_ERR_CRYPT,
    kPluginCrc = TRAWL_STREAM_ERR_CRC,
    kPluginNoPassword = TRAWL_STREAM_ERR_NO_PASSWORD,
    kPluginWrongPassword = TRAWL_STREAM_ERR_WRONG_PASSWORD,
    kPluginAborted = 0x303,     // a callback asked to stop
    kPluginNoMember = 0x304,    // no member matched the mask list
    kPluginUnsafeName = 0x401,  // a member's name would leave the destination
};

// An entry point of the table as the type it is called with (the table
// stores every address under one type).
template <typename Fn>
Fn PluginEntry(PluginUnusedFn address) {
    static_assert(sizeof(Fn) == sizeof(PluginUnusedFn), "function pointers of one size");
    Fn entry;
    std::memcpy(&entry, &address, sizeof entry);
    return entry;
}

// The plug-in library's file name of each kind, in this exact case.
const char* PluginFileName(ArchiveKind kind);

// The kind of `path` from the extension of its last component (after the last
// backslash, slash or drive colon), upper-cased and compared exactly; -1 when
// none matches.
ArchiveKind ArchiveKindFromName(const char* path);

// Fills RunState's module directory (with its trailing separator): the
// host's plug-in directory when it named one, otherwise the engine's own; 0
// when the engine's own file name cannot be obtained or is longer than 271
// characters, so that plug-ins are never looked up in some other directory.
int FindModuleDirectory();

// The length of the longest plug-in file name, which any plug-in directory
// must leave room for.
size_t LongestPluginFileName();

// The module directory followed by the kind's file name into `out` (272
// bytes); 0 when it would be longer than 271 characters or no directory is known.
int BuildPluginPath(ArchiveKind kind, char* out);

// 1 when the library is loaded with all 33 entry points resolved; otherwise 0
// with nothing loaded and the table zeroed.
int LoadArchivePlugin(const char* libraryPath);
// Hands the five callbacks to the loaded plug-in.
void RegisterArchiveCallbacks();
// GetArchiveStatus of the loaded plug-in: the last operation's 16-bit
// status, 0 = success.
int LoadedPluginStatus();
// Releases the loaded library (if any).
void UnloadArchivePlugin();

// 1 when a plug-in has opened the archive and stays loaded with it open; 0
// with no plug-in left loaded.
int OpenArchiveByKind(const char* archivePath);
int OpenArchiveTryAll(const char* archivePath);

}  // namespace trawl
