// libFuzzer target for the zip plug-in's parser (the code of "ArqZip40.dll").
#include "plugin_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return plugin_fuzz::RunOne(data, size, "input.zip");
}
