/*
 * Passes a password question to the platform's dialog and the answer back to the caller; names and
 * typed text travel through shared RunState fields, so two prompts must not overlap.
 */
#include "archive/password.h"

#include <cstring>

#include "api/run_state.h"
#include "archive/secure_zero.h"

namespace trawl {
namespace {

// `size` must be at least 1, since size - 1 would wrap at 0; with size 4, "abcdef" becomes "abc".
void CopyCut(const char* source, char* destination, size_t size) {
    const size_t length = strnlen(source, size - 1);
    std::memcpy(destination, source, length);
    destination[length] = '\0';
}

int Prompt(int dialogId, const char* archivePath, const char* name, char* buffer, size_t length) {
    ArchiveState& archive = runState.archive;
    CopyCut(archivePath != nullptr ? archivePath : "", archive.promptArchive, sizeof archive.promptArchive);
    CopyCut(name != nullptr ? name : "", archive.promptName, sizeof archive.promptName);
    SecureZero(archive.passwordText, sizeof archive.passwordText);
    const int ending = ShowPasswordDialog(dialogId);
    int result = 0;
    // Cancel (2) and a dialog that could not be shown (-1 or 0) both give the caller 0.
    if (ending == kDialogOk) {
        const size_t copied = strnlen(archive.passwordText, length);
        std::memcpy(buffer, archive.passwordText, copied);
        buffer[copied] = '\0';
        result = 1;
    }
    // Reached on every ending, so the password outlives the call only in the caller's `buffer`.
    SecureZero(archive.passwordText, sizeof archive.passwordText);
    return result;
}

}  // namespace

int PromptFilePassword(const char* archivePath, const char* name, char* buffer, size_t length) {
    return Prompt(kFilePasswordDialog, archivePath, name, buffer, length);
}

int PromptArchivePassword(const char* archivePath, const char* name, char* buffer, size_t length) {
    return Prompt(kArchivePasswordDialog, archivePath, name, buffer, length);
}

}  // namespace trawl
