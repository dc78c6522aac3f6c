// The descriptor inside a DirectoryHandle.
#pragma once

#include "platform/platform.h"

namespace trawl::platform {

// A handle holds its descriptor plus one, so that 0 stays "closed" even for
// descriptor 0.
inline int Descriptor(const DirectoryHandle& directory) { return static_cast<int>(directory.handle - 1); }
inline intptr_t HandleOf(int descriptor) { return static_cast<intptr_t>(descriptor) + 1; }

}  // namespace trawl::platform
