// "ArqSqx40.dll": the fallback reader, kind 0's file. SQX itself has no public decoder, so this file reads every other format the library knows instead: trying all plug-ins meets it first. 7z, xz/lzma/lzip/zstd/lz4/compress streams, cpio, ISO 9660, ar, xar, WARC, RPM, and all the formats of the other plug-ins, also behind a self-extractor stub or an unusual extension.
#include "reader_profile.h"

namespace trawl_plugin {

const ReaderProfile kReaderProfile = {kFormatAll, kFilterAll, 0, true, true};

}  // namespace trawl_plugin
