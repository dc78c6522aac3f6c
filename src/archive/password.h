// The password prompts: dialog 109 (a file's password) and dialog 5022 (the
// archive directory's password), shown modally from the engine's own module
// and owned by RunState's ownerWindow. On POSIX the same question is asked on
// the controlling terminal.
#pragma once

#include <cstddef>

#include "archive/path_text.h"

namespace trawl {

constexpr int kFilePasswordDialog = 109;
constexpr int kArchivePasswordDialog = 5022;
constexpr int kPasswordIcon = 110;
constexpr int kFileMessageControl = 1003;
constexpr int kArchiveMessageControl = 1001;
constexpr int kPasswordControl = 1000;
constexpr int kDialogOk = 1;
constexpr int kDialogCancel = 2;
constexpr int kMessageBufferSize = 544;  // the formatted message: 543 and a NUL

// 1 when the user chose OK: the password, cut to at most `length` characters,
// NUL-terminated in `buffer` (length + 1 bytes). Otherwise 0 and `buffer`
// untouched. Names longer than 287 characters are cut to 287 for display.
int PromptFilePassword(const char* archivePath, const char* name, char* buffer, size_t length);
int PromptArchivePassword(const char* archivePath, const char* name, char* buffer, size_t length);

// Shows dialog `dialogId`, which fills RunState's passwordText on OK; returns
// how it ended (1 OK, 2 Cancel, -1 or 0 when it could not be shown).
// Implemented per platform: win32/password_dialog.cpp, posix/password_terminal.cpp.
int ShowPasswordDialog(int dialogId);

// A signal that ended a terminal prompt (Ctrl-C and the like, POSIX only) is
// held so that the extraction can remove its directory first: 1 while one is
// held. DeliverHeldSignal then raises it again, with the disposition the
// process had before the prompt, and forgets it. On Win32 nothing is held.
int PromptInterrupted();
void DeliverHeldSignal();

}  // namespace trawl
