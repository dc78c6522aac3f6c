// "ArqGZip40.dll": gzip streams (.gz, .tgz, .tar.gz): the decoded stream is one member; the members of an archive inside it (a tar) are the others.
#include "reader_profile.h"

namespace trawl_plugin {

const ReaderProfile kReaderProfile = {kFormatAll, kFilterGzip, kFilterGzip, true, false};

}  // namespace trawl_plugin
