// The password dialogs 109 and 5022 (templates in res/trawl.rc): shown
// modally from the engine's own module, centred over the host's window.
#include <cstring>

#include "api/run_state.h"
#include "archive/centre.h"
#include "archive/password.h"
#include "platform/win32/win32.h"

namespace trawl {

void CenterDialogOverOwner(HWND dialog);

namespace {

// The message control's text with its one "%s" replaced by `argument`, cut
// to fit `size` bytes. Substituting by hand keeps a plug-in's name from ever
// being read as a format.
void FormatMessageText(const char* format, const char* argument, char* out, size_t size) {
    std::memset(out, 0, size);
    size_t used = 0;
    auto put = [&](const char* text, size_t length) {
        if (length > size - 1 - used) length = size - 1 - used;
        std::memcpy(out + used, text, length);
        used += length;
    };
    const char* marker = std::strstr(format, "%s");
    if (marker == nullptr) {
        put(format, std::strlen(format));
        return;
    }
    put(format, static_cast<size_t>(marker - format));
    put(argument, std::strlen(argument));
    put(marker + 2, std::strlen(marker + 2));
}

void InitialiseDialog(HWND dialog, int messageControl, const char* named) {
    CenterDialogOverOwner(dialog);
    char format[kMessageBufferSize] = {};
    GetDlgItemTextA(dialog, messageControl, format, sizeof format);
    char message[kMessageBufferSize];
    FormatMessageText(format, LastPathComponent(named), message, sizeof message);
    SetDlgItemTextA(dialog, messageControl, message);
}

INT_PTR HandleCommand(HWND dialog, WPARAM wParam) {
    switch (LOWORD(wParam)) {
        case kDialogOk: {
            char* password = runState.archive.passwordText;
            GetDlgItemTextA(dialog, kPasswordControl, password, kPasswordTextSize);
            SetDlgItemTextA(dialog, kPasswordControl, "");  // no copy stays in the control
            EndDialog(dialog, kDialogOk);
            return TRUE;
        }
        case kDialogCancel:
            EndDialog(dialog, kDialogCancel);
            return TRUE;
        default:
            return FALSE;
    }
}

INT_PTR PasswordDialog(HWND dialog, UINT message, WPARAM wParam, int messageControl, const char* named) {
    if (message == WM_INITDIALOG) {
        InitialiseDialog(dialog, messageControl, named);
        return TRUE;  // the focus goes to the first tab stop, the password field
    }
    if (message == WM_COMMAND) return HandleCommand(dialog, wParam);
    return FALSE;
}

HWND OwnerWindow() {
    HWND owner = static_cast<HWND>(runState.ownerWindow);
    return owner != nullptr && IsWindow(owner) ? owner : nullptr;
}

}  // namespace

INT_PTR CALLBACK FilePasswordDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    return PasswordDialog(dialog, message, wParam, kFileMessageControl, runState.archive.promptName);
}

INT_PTR CALLBACK ArchivePasswordDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    return PasswordDialog(dialog, message, wParam, kArchiveMessageControl, runState.archive.promptArchive);
}

// Without an owner window the screen stands in for it: the dialog is centred
// on the primary screen.
void CenterDialogOverOwner(HWND dialog) {
    const int width = GetSystemMetrics(SM_CXSCREEN);
    const int height = GetSystemMetrics(SM_CYSCREEN);
    RECT owner = {0, 0, width, height};
    if (HWND window = OwnerWindow()) GetWindowRect(window, &owner);
    RECT self{};
    GetWindowRect(dialog, &self);
    const ScreenPoint at = CenteredPosition({owner.left, owner.top, owner.right, owner.bottom},
                                            {self.left, self.top, self.right, self.bottom}, width, height);
    SetWindowPos(dialog, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

int ShowPasswordDialog(int dialogId) {
    const DLGPROC procedure = dialogId == kFilePasswordDialog ? FilePasswordDlgProc : ArchivePasswordDlgProc;
    const INT_PTR ending = DialogBoxParamA(static_cast<HINSTANCE>(runState.moduleHandle),
                                           MAKEINTRESOURCEA(dialogId), OwnerWindow(), procedure, 0);
    return static_cast<int>(ending);
}

// A dialog ends only by its buttons: no signal is ever held.
int PromptInterrupted() { return 0; }
void DeliverHeldSignal() {}

}  // namespace trawl
