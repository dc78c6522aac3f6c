/*
 * Answers an archive plug-in's questions while it works, from the state kept in runState. The
 * file-name callback polls the host now and then and turns a refusal into an aborted status. The
 * key, progress and replace callbacks read that status, so one refusal changes their answers too.
 */
#include "archive/callbacks.h"

#include <cstring>

#include "api/run_state.h"
#include "archive/password.h"
#include "archive/password_source.h"
#include "archive/secure_zero.h"

namespace trawl {
namespace {
// The crypt-key callback's local buffer: 249 characters, a NUL and room to spare.
constexpr int kKeyBufferSize = 252;
}  // namespace

extern "C" int32_t TRAWL_PLUGIN_CALL ArcFileNameCallback(void) {
    ArchiveState& archive = runState.archive;
    archive.fileNamePollCount += 1;
    // Calls 1 to 128 return their own number; the 129th sets the count back to 0 and asks the
    // host.
    if (archive.fileNamePollCount < kFileNamePollInterval) return static_cast<int32_t>(archive.fileNamePollCount);
    archive.fileNamePollCount = 0;
    const HostRegistration<SetFileNameProc>& host = runState.registrations.setFileName;
    // Without a host procedure nobody can have asked to stop: the plug-in goes on.
    if (host.proc == nullptr) return 1;
    const int32_t answer = host.proc(host.userData, 0);
    // Any answer but 1 aborts the run, even a nonzero one that the plug-in takes as going on.
    if (answer != 1) SetStatus(SEARCH_ERR_ABORTED);
    return answer;
}

extern "C" int32_t TRAWL_PLUGIN_CALL ArcSkipFileCallback(void) { return 1; }

extern "C" int32_t TRAWL_PLUGIN_CALL ArcCryptKeyCallback(int32_t /*reserved*/, char* keyBuffer, const char* name,
                                                         int32_t kind) {
    if (runState.status != SEARCH_OK || keyBuffer == nullptr) return 0;
    // A program's own answer replaces the prompt, which the no-prompt flag
    // turns off.
    const bool fromProgram = HasPasswordSource() != 0;
    if (!fromProgram && runState.flags.noPasswordPrompt == 1) return 0;
    if (name == nullptr) name = "";
    char key[kKeyBufferSize] = {};
    const char* archivePath = runState.archive.currentArchive;
    // The program's source comes first whatever the kind; without one, the kind chooses between
    // the file and the archive prompt.
    const int confirmed = fromProgram          ? AskPasswordSource(name, key, ARC_KEY_MAX_CHARS)
                          : kind == ARC_KEY_FILE ? PromptFilePassword(archivePath, name, key, ARC_KEY_MAX_CHARS)
                                                 : PromptArchivePassword(archivePath, name, key, ARC_KEY_MAX_CHARS);
    if (confirmed != 1) {
        SecureZero(key, sizeof key);
        return 0;
    }
    runState.archive.passwordUsed = 1;
    // Copies the characters and the NUL, so keyBuffer needs room for ARC_KEY_MAX_CHARS + 1 bytes.
    std::memcpy(keyBuffer, key, strnlen(key, ARC_KEY_MAX_CHARS) + 1);
    // The local copy is wiped on both ways out, so no password stays on the stack.
    SecureZero(key, sizeof key);
    return 1;
}

extern "C" int32_t TRAWL_PLUGIN_CALL ArcProgressCallback(void) { return runState.status == SEARCH_OK ? 1 : 0; }

extern "C" int32_t TRAWL_PLUGIN_CALL ArcOkToReplaceCallback(void) { return runState.status == SEARCH_OK ? 0 : 2; }

}  // namespace trawl
