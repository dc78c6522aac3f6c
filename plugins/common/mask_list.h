// The member masks the engine appends to a FileMaskList. The list's 8 bytes
// hold a pointer to a MaskList allocated by AppendFileMask and released by
// DoneFileMaskList.
#pragma once

#include <cstddef>
#include <cstdint>

#include "trawl_plugin.h"

namespace trawl_plugin {

constexpr size_t kMaxMasks = 256;
constexpr size_t kMaxMaskLength = 1023;

struct MaskList {
    uint32_t count;
    char* masks[kMaxMasks];  // normalised (see NormaliseMemberName), owned
};

void InitMasks(FileMaskList* list);
// Adds `mask`; a status code (PLUGIN_OK, PLUGIN_ERR_BAD_ARGUMENT, PLUGIN_ERR_NO_MEMORY).
int32_t AppendMask(FileMaskList* list, const char* mask);
void DoneMasks(FileMaskList* list);
const MaskList* Masks(const FileMaskList* list);

// True when `memberName` is selected: a name without any component ("./")
// never is; otherwise an empty list selects every member;
// otherwise a mask selects the name when both, normalised, are equal or the
// mask's '*' (any run of characters) and '?' (one character) match it. Names
// compare case-insensitively (ASCII) on Windows, exactly elsewhere.
bool MaskSelects(const MaskList* masks, const char* memberName);

}  // namespace trawl_plugin
