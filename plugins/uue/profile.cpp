// "ArqUUX40.dll": uuencoded (and begin-base64) files: the decoded file is one member, named by its begin line; the members of an archive inside it are the others.
#include "reader_profile.h"

namespace trawl_plugin {

const ReaderProfile kReaderProfile = {kFormatAll, kFilterUu, kFilterUu, true, false};

}  // namespace trawl_plugin
