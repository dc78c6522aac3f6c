// The password prompt on POSIX: the English message on the controlling
// terminal, the password read without echo. Without a terminal the prompt
// counts as a dialog that cannot be shown.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

#include "api/run_state.h"
#include "archive/password.h"
#include "archive/secure_zero.h"

namespace trawl {
namespace {

constexpr const char* kFileMessage = "The file \"%s\" is password protected. Please enter the correct password.";
constexpr const char* kArchiveMessage =
    "The directory of the archive %s is encrypted. Please enter the correct password for the archive directory.";

void WriteAll(int fd, const char* text) {
    size_t length = std::strlen(text);
    while (length > 0) {
        const ssize_t done = write(fd, text, length);
        if (done <= 0) return;
        text += done;
        length -= static_cast<size_t>(done);
    }
}

void WriteMessage(int fd, const char* format, const char* argument) {
    const char* marker = std::strstr(format, "%s");
    std::string_view before(format, static_cast<size_t>(marker - format));
    (void)!write(fd, before.data(), before.size());
    WriteAll(fd, argument);
    WriteAll(fd, marker + 2);
    WriteAll(fd, "\nPassword: ");
}

// Reads one line into passwordText (at most 270 characters kept); 0 at end of
// input before a line ended, which counts as Cancel.
int ReadLine(int fd) {
    char* text = runState.archive.passwordText;
    size_t used = 0;
    char c = 0;
    for (;;) {
        const ssize_t got = read(fd, &c, 1);
        if (got <= 0) {
            SecureZero(text, kPasswordTextSize);
            return 0;
        }
        if (c == '\n' || c == '\r') break;
        if (used < kPasswordTextSize - 1) text[used++] = c;
    }
    text[used] = '\0';
    c = 0;
    return 1;
}

}  // namespace

int ShowPasswordDialog(int dialogId) {
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    termios saved{};
    const bool isTerminal = tcgetattr(fd, &saved) == 0;
    if (!isTerminal) {
        close(fd);
        return -1;
    }
    const bool fileDialog = dialogId == kFilePasswordDialog;
    const char* named = fileDialog ? runState.archive.promptName : runState.archive.promptArchive;
    WriteMessage(fd, fileDialog ? kFileMessage : kArchiveMessage, LastPathComponent(named));
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    tcsetattr(fd, TCSAFLUSH, &quiet);
    const int confirmed = ReadLine(fd);
    tcsetattr(fd, TCSAFLUSH, &saved);
    close(fd);
    return confirmed ? kDialogOk : kDialogCancel;
}

}  // namespace trawl
