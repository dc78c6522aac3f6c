// "ArqBZIP40.dll": bzip2 streams (.bz, .bz2, .tar.bz2): the decoded stream is one member; the members of an archive inside it (a tar) are the others.
#include "reader_profile.h"

namespace trawl_plugin {

const ReaderProfile kReaderProfile = {kFormatAll, kFilterBzip2, kFilterBzip2, true, false};

}  // namespace trawl_plugin
