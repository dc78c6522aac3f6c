// Extraction of archive members for the search API, one at a time in the
// process, and the removal of what was extracted.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "api/run_state.h"
#include "api/search_api.h"
#include "archive/extract.h"
#include "archive/password_source.h"
#include "archive/stream_plugins.h"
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
        case kPluginNoMember: return TRAWL_ERR_NO_MEMBER;
        case kPluginNoPassword:
        case kPluginWrongPassword:
        case kPluginCrypt: return TRAWL_ERR_PASSWORD;
        case kPluginUnsafeName: return TRAWL_ERR_UNSAFE_NAME;
        case kPluginNotArchive:
        case kPluginCorrupt:
        case kPluginCrc: return TRAWL_ERR_DAMAGED;
        case kPluginAborted: return TRAWL_ERR_STOPPED;
        default: return TRAWL_ERR_ARCHIVE;
    }
}

// The plug-in directory `directory` names, in the platform's encoding with a
// trailing separator, into `out`; TRAWL_OK or the code reported.
int32_t NativePluginDirectory(const char* directory, char (&out)[kPathBufferSize], trawl_error* error) {
    if (directory[0] == '\0') return Report(error, TRAWL_ERR_INVALID, -1, "the plug-in directory is empty");
    // Room for the separator and the longest plug-in file name after it.
    const size_t room = kPathBufferSize - 1 - LongestPluginFileName() - 1;
    size_t length = platform::Utf8ToAnsiName(directory, out, room + 1);
    if (length == 0)
        return Report(error, TRAWL_ERR_INVALID, -1,
                      "the plug-in directory is too long for the plug-in interface, or has a character its code "
                      "page lacks");
    if (out[length - 1] != platform::kPathSeparator && out[length - 1] != '/') out[length++] = platform::kPathSeparator;
    out[length] = '\0';
    if (platform::GetEntryKind(out) != platform::EntryKind::Directory)
        return Report(error, TRAWL_ERR_NOT_FOUND, -1, directory);
    return TRAWL_OK;
}

}  // namespace

bool TakeMemberOptions(const trawl_member_options* given, trawl_member_options* out, trawl_error* error) {
    *out = trawl_member_options{};
    out->size = sizeof *out;
    if (given == nullptr) return true;
    if (given->size < offsetof(trawl_member_options, password)) {
        Report(error, TRAWL_ERR_INVALID, -1, "set the member options' size to sizeof(trawl_member_options)");
        return false;
    }
    std::memcpy(out, given, given->size < sizeof *out ? given->size : sizeof *out);
    out->size = sizeof *out;
    if ((out->flags & ~TRAWL_NO_PASSWORD_PROMPT) != 0) {
        Report(error, TRAWL_ERR_INVALID, -1, "unknown member option bits");
        return false;
    }
    return true;
}

int32_t Extract(const char* archive, const char* member, const trawl_member_options& memberOptions, char* directory,
                int32_t* passwordUsed, trawl_error* error) {
    // A plug-in cannot tell a missing archive from one it cannot read.
    platform::OpenFailure failure;
    if (!platform::ProbeRegularFileUtf8(archive, &failure)) {
        char detail[sizeof error->message];
        std::snprintf(detail, sizeof detail, "%s: %s", archive, failure.reason);
        return Report(error, OpenProblemCode(failure.problem), -1, detail);
    }
    char nativeArchive[kPathBufferSize] = {};
    char nativeMember[kPathBufferSize] = {};
    if (platform::Utf8ToAnsiName(archive, nativeArchive, sizeof nativeArchive) == 0 ||
        (member[0] != '\0' && platform::Utf8ToAnsiName(member, nativeMember, sizeof nativeMember) == 0))
        return Report(error, TRAWL_ERR_OPEN, -1,
                      "the name is too long for the archive plug-ins, or has a character their code page lacks");
    std::lock_guard<std::mutex> hold(ExtractionLock());
    if (!FindModuleDirectory())
        return Report(error, TRAWL_ERR_NO_PLUGIN, -1,
                      "the engine's directory is unknown (trawl_set_plugin_directory names the plug-ins' one)");
    SearchOptions options{};
    options.flags = memberOptions.flags;
    const PasswordSource source{memberOptions.password, memberOptions.password_context, archive};
    SetPasswordSource(memberOptions.password != nullptr ? &source : nullptr);
    int32_t why = 0;
    // The plug-in's callbacks stop an extraction once the process-wide status
    // is an error: whatever status a run of the ten exports left stays theirs
    // (only their next InitSingleSearchRun clears it) and must not stop this.
    // The no-prompt choice is this call's alone: the extraction sets it in the
    // process-wide flags, where it would otherwise stay for every later call.
    const int32_t exportsStatus = runState.status;
    const int32_t exportsNoPrompt = runState.flags.noPasswordPrompt;
    runState.status = SEARCH_OK;
    runState.flags.noPasswordPrompt = 0;
    const int extracted = ExtractArchiveMemberWhy(nativeArchive, nativeMember, &options, directory, passwordUsed, &why);
    runState.status = exportsStatus;
    runState.flags.noPasswordPrompt = exportsNoPrompt;
    SetPasswordSource(nullptr);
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

extern "C" TRAWL_API int32_t trawl_set_plugin_directory(const char* directory, trawl_error* error) {
    using namespace trawl;
    char chosen[kPathBufferSize] = {};
    if (directory != nullptr) {
        const int32_t code = NativePluginDirectory(directory, chosen, error);
        if (code != TRAWL_OK) return code;
    }
    std::lock_guard<std::mutex> hold(ExtractionLock());
    std::memcpy(runState.archive.pluginDirectory, chosen, sizeof chosen);
    SetStreamPluginDirectory(chosen);
    if (error != nullptr) Report(error, TRAWL_OK, -1);
    return TRAWL_OK;
}
