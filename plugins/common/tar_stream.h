// A tar stream (POSIX ustar, GNU and pax) read forward through a ByteSource,
// shared by the tar plug-in (a plain file) and the gzip plug-in (a .tgz).
#pragma once

#include <cstdint>

#include "byte_source.h"
#include "mask_list.h"

namespace trawl_plugin {

constexpr unsigned kTarBlock = 512;

// True when the block's checksum field matches its contents.
bool IsTarHeader(const uint8_t* block);
bool IsZeroBlock(const uint8_t* block);

// Extracts the regular files and directories that `masks` select; other
// entry types are skipped. Returns a status code: PLUGIN_ERR_NOT_ARCHIVE when
// the first block is not a tar header, PLUGIN_ERR_NO_MEMBER when a non-empty
// mask list selected nothing. Stops at the first error.
int32_t ExtractTar(ByteSource* source, const MaskList* masks);

}  // namespace trawl_plugin
