// libFuzzer target for the uue plug-in ("ArqUUX40.dll"): its profile over the shared reader.
#include "plugin_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return plugin_fuzz::RunOne(data, size, "input.uue");
}
