// The one private header of the Win32 implementation that includes windows.h.
#pragma once

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "platform/platform.h"

static_assert(sizeof(WIN32_FIND_DATAA) == sizeof(trawl::platform::FileEntry),
              "FileEntry mirrors WIN32_FIND_DATAA");
static_assert(offsetof(WIN32_FIND_DATAA, nFileSizeLow) ==
                  offsetof(trawl::platform::FileEntry, nFileSizeLow),
              "nFileSizeLow offset");
