// The one thing the library does not tell of a RAR 5 archive: whether a
// file's data is encrypted (it skips the file encryption record of the
// header's extra area). Read from the header blocks themselves.
#pragma once

#include <cstdint>

#include "file_io.h"

namespace trawl_plugin {

// Walks the header blocks from `offset` (the archive signature, or a block)
// to the next file header and tells whether it carries a file encryption
// record. False also when the blocks cannot be parsed.
bool Rar5FileIsEncrypted(const io::InputFile* file, uint64_t offset);

}  // namespace trawl_plugin
