// The command's own words: the short help, the manual (--help-all prints
// the manual page as text, rendered from tools/trawl.1 when the command is
// built), and the version.
#pragma once

namespace trawl_cli {

extern const char kShortHelp[];
extern const char kManualText[];  // generated from trawl.1

}  // namespace trawl_cli
