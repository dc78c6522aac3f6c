#include "archive/extract.h"

#include <cstring>

#include "api/run_state.h"
#include "archive/password.h"
#include "archive/remove.h"
#include "platform/platform.h"

namespace trawl {
namespace {

PluginTable& Plugin() { return runState.archive.plugin; }

void RecordPromptSettings(const char* archivePath, const SearchOptions* options) {
    runState.ownerWindow = options->ownerWindow;
    if ((options->flags & SEARCH_OPT_NO_PASSWORD_PROMPT) != 0) runState.flags.noPasswordPrompt = 1;
    std::memcpy(runState.archive.currentArchive, archivePath, std::strlen(archivePath) + 1);
}

// The plug-in's extraction, then its status; the archive is closed and
// the plug-in unloaded whatever the status.
int RunPluginExtraction(const char* archiveCopy, const char* memberName, const char* directory) {
    const PluginTable& table = Plugin();
    FileMaskList list{};
    DecompExtraFeatures features;
    std::memset(&features, 0, sizeof features);
    features.extractWithPaths = 1;
    std::memcpy(features.destinationDir, directory, std::strlen(directory) + 1);
    PluginEntry<PluginMaskListFn>(table.InitFileMaskList)(&list);
    // No mask: the plug-in's empty list selects every member.
    if (memberName[0] != '\0') PluginEntry<PluginAppendFileMaskFn>(table.AppendFileMask)(memberName, &list);
    PluginEntry<PluginSetDecompFeaturesFn>(table.SetDecompExtraFeatures)(&features);
    PluginEntry<PluginMaskListFn>(table.ExtractFileMaskListArc)(&list);
    const int status = LoadedPluginStatus();
    PluginEntry<PluginMaskListFn>(table.DoneFileMaskList)(&list);
    PluginEntry<PluginDoneArcFileFn>(table.DoneArcFile)(archiveCopy);
    UnloadArchivePlugin();
    return status;
}

}  // namespace

int ExtractArchiveMember(const char* archivePath, const char* memberName, const SearchOptions* options,
                         char* directoryOut, int32_t* passwordFlagOut) {
    int32_t why = 0;
    return ExtractArchiveMemberWhy(archivePath, memberName, options, directoryOut, passwordFlagOut, &why);
}

int ExtractArchiveMemberWhy(const char* archivePath, const char* memberName, const SearchOptions* options,
                            char* directoryOut, int32_t* passwordFlagOut, int32_t* why) {
    *why = kExtractOther;
    // Longer paths and names than the plug-in's buffers allow are refused
    // before anything is loaded or created.
    if (strnlen(archivePath, kPathBufferSize) >= kPathBufferSize ||
        strnlen(memberName, kPathBufferSize) >= kPathBufferSize)
        return 0;
    RecordPromptSettings(archivePath, options);
    char archiveCopy[kPathBufferSize];
    std::memcpy(archiveCopy, archivePath, std::strlen(archivePath) + 1);

    if (!OpenArchiveByKind(archiveCopy) && !OpenArchiveTryAll(archiveCopy)) {
        *why = kExtractNoPlugin;
        return 0;
    }
    char directory[kPathBufferSize + 1];
    if (!GetTempWorkDir(directory, kTempPathLimit) || !platform::CreateDirectoryAt(directory)) {
        UnloadArchivePlugin();
        return 0;
    }
    RegisterArchiveCallbacks();
    const int status = RunPluginExtraction(archiveCopy, memberName, directory);
    // A signal that interrupted a password prompt fails the extraction, whatever
    // the plug-in reported, and is delivered once the directory is gone.
    if (status != 0 || PromptInterrupted()) {
        *why = status;
        // While passwordUsed still holds its value, so that files are wiped.
        RemoveDirTree(directory, "*.*");
        runState.archive.passwordUsed = 0;
        DeliverHeldSignal();
        return 0;
    }
    *passwordFlagOut = runState.archive.passwordUsed;
    runState.archive.passwordUsed = 0;
    std::memcpy(directoryOut, directory, std::strlen(directory) + 1);
    return 1;
}

int GetTempWorkDir(char* buffer, size_t limit) {
    char temporary[kPathBufferSize + 1];
    if (limit > kPathBufferSize - 1) limit = kPathBufferSize - 1;
    const size_t length = platform::GetTempDirectory(temporary, limit);
    if (length == 0 || length > limit) return 0;
    char candidate[kTempNameSize];
    if (!MakeUniqueTempName(temporary, candidate)) return 0;
    const size_t candidateLength = std::strlen(candidate);
    if (candidateLength > limit - 1) return 0;
    std::memcpy(buffer, candidate, candidateLength + 1);
    return 1;
}

int MakeUniqueTempName(const char* baseDirectory, char* out) {
    const size_t baseLength = strnlen(baseDirectory, kPathBufferSize);
    if (baseLength >= kPathBufferSize) return 0;
    for (int attempt = 0; attempt < kMaxTempNameTries; ++attempt) {
        // 64 unpredictable bits: whoever can write the temporary directory
        // can neither guess the name nor fill enough of the range to matter.
        uint64_t number = 0;
        if (!platform::FillSystemRandom(&number, sizeof number)) break;
        char digits[kMaxDecimalDigits + 1];
        FormatDecimal(number, digits);
        AppendBackslash(baseDirectory, out);
        std::memcpy(out + std::strlen(out), digits, std::strlen(digits) + 1);
        // Whatever holds the name, a directory or anything else, another is drawn.
        if (platform::GetEntryKind(out) == platform::EntryKind::None) return 1;
    }
    out[0] = '\0';
    return 0;
}

void AppendBackslash(const char* source, char* destination) {
    const size_t length = std::strlen(source);
    if (destination != source) std::memmove(destination, source, length + 1);
    if (length == 0 || destination[length - 1] != platform::kPathSeparator) {
        destination[length] = platform::kPathSeparator;
        destination[length + 1] = '\0';
    }
}

}  // namespace trawl
