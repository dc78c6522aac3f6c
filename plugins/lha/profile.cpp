// "ArqLha40.dll": LHA/LZH archives (lh0 to lh7, header levels 0 to 3, self-extractor stubs).
#include "reader_profile.h"

namespace trawl_plugin {

const ReaderProfile kReaderProfile = {kFormatLha, 0, 0, false, false};

}  // namespace trawl_plugin
