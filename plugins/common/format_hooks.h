// What each plug-in's format code provides to the shared entry points. The
// entry points guarantee: FormatOpen only when no archive is open (an open
// one is closed first), FormatExtract only after a FormatOpen that returned
// PLUGIN_OK, FormatClose once for each successful FormatOpen.
#pragma once

#include <cstdint>

#include "mask_list.h"

namespace trawl_plugin {

// Opens and validates the archive; a status code. On failure nothing stays open.
int32_t FormatOpen(const char* archivePath);
// Extracts the selected members below State().destination; a status code.
int32_t FormatExtract(const MaskList* masks);
void FormatClose();

}  // namespace trawl_plugin
