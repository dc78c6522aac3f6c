// "ArqTar40.dll": tar archives (ustar, GNU, pax, old tar), also compressed (gzip, bzip2, xz, lzma, lzip, zstd, lz4, compress).
#include "reader_profile.h"

namespace trawl_plugin {

const ReaderProfile kReaderProfile = {kFormatTar, kFilterAll & ~kFilterRpm, 0, false, false};

}  // namespace trawl_plugin
