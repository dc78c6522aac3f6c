// "ArqZip40.dll": ZIP archives (stored, deflated and the other methods the library decodes, ZIP64, data descriptors, self-extractor stubs, traditional and WinZip AES encryption).
#include "reader_profile.h"

namespace trawl_plugin {

const ReaderProfile kReaderProfile = {kFormatZip, 0, 0, false, true};

}  // namespace trawl_plugin
