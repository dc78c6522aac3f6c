// "ArqCab40.dll": Microsoft cabinet files (stored, MSZIP, LZX).
#include "reader_profile.h"

namespace trawl_plugin {

const ReaderProfile kReaderProfile = {kFormatCab, 0, 0, false, false};

}  // namespace trawl_plugin
