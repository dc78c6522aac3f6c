// libFuzzer target for the gzip plug-in: its profile over the shared reader.
#include "plugin_fuzz.h"

// Twice: the whole stream as the one member, then with a mask that no stored
// gzip name (a last component) can match, so that the stream is read as a
// tar archive, as for a member of a .tgz.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    plugin_fuzz::RunOne(data, size, "input.tgz");
    return plugin_fuzz::RunOne(data, size, "input.tgz", "*/*");
}
