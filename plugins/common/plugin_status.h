// Status codes of the archive plug-ins (all nine, see reader_profile.h). GetArchiveStatus returns the code of the last InitArcFile
// or ExtractFileMaskListArc (or of the last failed call of any entry point);
// every entry point also returns the code it recorded. All codes fit in the
// low 16 bits the engine reads; 0 is the only success.
#pragma once

#include <cstdint>

#include "trawl_plugin.h"

namespace trawl_plugin {

enum PluginStatus : int32_t {
    PLUGIN_OK = 0,
    PLUGIN_ERR_UNSUPPORTED_CALL = 0x101,  // an entry point this plug-in does not implement
    PLUGIN_ERR_BAD_ARGUMENT = 0x102,      // null pointer, no destination, path too long
    PLUGIN_ERR_NO_ARCHIVE = 0x103,        // extraction without a successfully opened archive
    PLUGIN_ERR_NO_MEMORY = 0x104,         // an allocation failed
    PLUGIN_STREAM_END = 0x105,            // the member stream has no entry left (TRAWL_STREAM_END)
    PLUGIN_ERR_OPEN = 0x201,              // the archive file cannot be opened or read
    PLUGIN_ERR_NOT_ARCHIVE = 0x202,       // the file is not of this plug-in's format
    PLUGIN_ERR_CORRUPT = 0x203,           // truncated, inconsistent or lying headers or data; a bomb
    PLUGIN_ERR_UNSUPPORTED_METHOD = 0x204,  // compression method or archive feature not handled
    PLUGIN_ERR_UNSUPPORTED_CRYPT = 0x205,   // encryption the library does not decrypt (RAR, 7z, ZIP strong)
    PLUGIN_ERR_CRC = 0x206,                 // data decoded completely but its checksum differs
    PLUGIN_ERR_NO_PASSWORD = 0x301,     // encrypted member and no password was given
    PLUGIN_ERR_WRONG_PASSWORD = 0x302,  // every password tried was wrong
    PLUGIN_ERR_ABORTED = 0x303,         // a callback asked to stop
    PLUGIN_ERR_NO_MEMBER = 0x304,       // no member of the archive matched the mask list
    PLUGIN_ERR_UNSAFE_NAME = 0x401,     // a matching member's name would leave the destination
    PLUGIN_ERR_WRITE = 0x402,           // a directory or file cannot be created or written
};

// The member stream publishes the codes its callers tell apart.
static_assert(PLUGIN_STREAM_END == TRAWL_STREAM_END && PLUGIN_ERR_NO_MEMORY == TRAWL_STREAM_ERR_NO_MEMORY &&
                  PLUGIN_ERR_OPEN == TRAWL_STREAM_ERR_OPEN && PLUGIN_ERR_NOT_ARCHIVE == TRAWL_STREAM_ERR_NOT_ARCHIVE &&
                  PLUGIN_ERR_CORRUPT == TRAWL_STREAM_ERR_CORRUPT &&
                  PLUGIN_ERR_UNSUPPORTED_METHOD == TRAWL_STREAM_ERR_METHOD &&
                  PLUGIN_ERR_UNSUPPORTED_CRYPT == TRAWL_STREAM_ERR_CRYPT && PLUGIN_ERR_CRC == TRAWL_STREAM_ERR_CRC &&
                  PLUGIN_ERR_NO_PASSWORD == TRAWL_STREAM_ERR_NO_PASSWORD &&
                  PLUGIN_ERR_WRONG_PASSWORD == TRAWL_STREAM_ERR_WRONG_PASSWORD,
              "the member stream's codes are the entry points'");

}  // namespace trawl_plugin
