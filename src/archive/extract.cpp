#include "archive/extract.h"

#include <cstring>

namespace trawl {

int FindModuleDirectory() { return 1; }

int ExtractArchiveMember(const char* archivePath, const char* memberName, const SearchOptions* options,
                         char* directoryOut, int32_t* passwordFlagOut) {
    // No plug-in support yet: no member can be extracted.
    (void)archivePath;
    (void)memberName;
    (void)options;
    (void)directoryOut;
    (void)passwordFlagOut;
    return 0;
}

void AppendBackslash(const char* source, char* destination) {
    const size_t length = std::strlen(source);
    if (destination != source) std::memmove(destination, source, length + 1);
    if (length == 0 || destination[length - 1] != '\\') {
        destination[length] = '\\';
        destination[length + 1] = '\0';
    }
}

}  // namespace trawl
