// Extraction of archive members for the search API, one at a time in the
// process, and the removal of what was extracted.
#include <mutex>

#include "api/run_state.h"
#include "api/search_api.h"
#include "archive/extract.h"
#include "archive/plugin.h"
#include "archive/remove.h"
#include "platform/platform.h"

namespace trawl {
namespace {

std::mutex& ExtractionLock() {
    static std::mutex lock;
    return lock;
}

int32_t ExtractionCode(int32_t why) {
    switch (why) {
        case kExtractNoPlugin: return TRAWL_ERR_NO_PLUGIN;
        case 0x304: return TRAWL_ERR_NO_MEMBER;
        case 0x301:
        case 0x302:
        case 0x205: return TRAWL_ERR_PASSWORD;
        case 0x401: return TRAWL_ERR_UNSAFE_NAME;
        case 0x202:
        case 0x203:
        case 0x206: return TRAWL_ERR_DAMAGED;
        case 0x303: return TRAWL_ERR_STOPPED;
        default: return TRAWL_ERR_ARCHIVE;
    }
}

}  // namespace

int32_t Extract(const char* archive, const char* member, uint32_t flags, char* directory, int32_t* passwordUsed,
                trawl_error* error) {
    char nativeArchive[kPathBufferSize] = {};
    char nativeMember[kPathBufferSize] = {};
    if (platform::Utf8ToAnsiName(archive, nativeArchive, sizeof nativeArchive) == 0 ||
        (member[0] != '\0' && platform::Utf8ToAnsiName(member, nativeMember, sizeof nativeMember) == 0))
        return Report(error, TRAWL_ERR_OPEN, -1,
                      "the name is too long for the archive plug-ins, or has a character their code page lacks");
    std::lock_guard<std::mutex> hold(ExtractionLock());
    if (!FindModuleDirectory()) return Report(error, TRAWL_ERR_NO_PLUGIN, -1, "the engine's directory is unknown");
    SearchOptions options{};
    options.flags = flags;
    int32_t why = 0;
    // The plug-in's callbacks stop an extraction once the process-wide status
    // is an error: whatever status a run of the ten exports left stays theirs
    // (only their next InitSingleSearchRun clears it) and must not stop this.
    const int32_t exportsStatus = runState.status;
    runState.status = SEARCH_OK;
    const int extracted = ExtractArchiveMemberWhy(nativeArchive, nativeMember, &options, directory, passwordUsed, &why);
    runState.status = exportsStatus;
    if (!extracted) return Report(error, ExtractionCode(why), -1, member[0] != '\0' ? member : nullptr);
    return TRAWL_OK;
}

// Removes an extraction directory, wiping its files when a password was used.
void RemoveExtraction(const char* directory, int32_t passwordUsed) {
    std::lock_guard<std::mutex> hold(ExtractionLock());
    runState.archive.passwordUsed = passwordUsed;
    RemoveDirTree(directory, "*.*");
    runState.archive.passwordUsed = 0;
}

}  // namespace trawl
