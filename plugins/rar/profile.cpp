// "ArqRar40.dll": RAR archives (RAR 1.5 to 4 and RAR 5). The library decrypts none: an encrypted member fails with 0x205.
#include "reader_profile.h"

namespace trawl_plugin {

const ReaderProfile kReaderProfile = {kFormatRar, 0, 0, false, false};

}  // namespace trawl_plugin
