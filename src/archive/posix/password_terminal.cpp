// The password prompt on POSIX: the English message on the controlling
// terminal, the password read without echo. Without a terminal the prompt
// counts as a dialog that cannot be shown.
//
// Echo goes off before the message is written, so that nothing typed after
// it appears is echoed, and the terminal is restored on every way out. A
// signal that ends a process by default (Ctrl-C's SIGINT, SIGQUIT, SIGTERM,
// SIGHUP) ends the prompt as Cancel with the terminal restored and is held:
// the extraction stops, removes its directory, and then delivers the signal
// to the disposition the process had before the prompt, so that by default
// the process ends of it as the user asked, with nothing left behind.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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

constexpr int kCaughtSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
constexpr int kCaughtSignalCount = sizeof kCaughtSignals / sizeof kCaughtSignals[0];

volatile sig_atomic_t caughtSignal = 0;  // the first signal that arrived during the prompt
volatile sig_atomic_t wakeDescriptor = -1;  // the write end of the prompt's wake-up pipe
int heldSignal = 0;  // a caught signal not yet delivered again

extern "C" void OnPromptSignal(int signal) {
    const int savedErrno = errno;
    if (caughtSignal == 0) caughtSignal = signal;
    const int wake = wakeDescriptor;
    if (wake >= 0) (void)!write(wake, "", 1);
    errno = savedErrno;
}

// While it lives, the signals above are caught (unless the process ignores
// them) and wake the prompt's wait through a pipe; it restores the
// process's own handlers when it ends.
class SignalCatch {
public:
    SignalCatch() {
        caughtSignal = 0;
        if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
        wakeDescriptor = pipe_[1];
        struct sigaction catching {};
        catching.sa_handler = &OnPromptSignal;
        sigemptyset(&catching.sa_mask);
        for (const int signal : kCaughtSignals) sigaddset(&catching.sa_mask, signal);
        catching.sa_flags = 0;  // no SA_RESTART: the wait ends
        for (int i = 0; i < kCaughtSignalCount; ++i) {
            installed_[i] = sigaction(kCaughtSignals[i], nullptr, &saved_[i]) == 0 && saved_[i].sa_handler != SIG_IGN &&
                            sigaction(kCaughtSignals[i], &catching, nullptr) == 0;
        }
        ready_ = true;
    }
    ~SignalCatch() {
        for (int i = 0; i < kCaughtSignalCount; ++i)
            if (installed_[i]) sigaction(kCaughtSignals[i], &saved_[i], nullptr);
        wakeDescriptor = -1;
        for (const int fd : pipe_)
            if (fd >= 0) close(fd);
    }
    SignalCatch(const SignalCatch&) = delete;
    SignalCatch& operator=(const SignalCatch&) = delete;

    bool Ready() const { return ready_; }
    int WakeFd() const { return pipe_[0]; }

private:
    int pipe_[2] = {-1, -1};
    bool ready_ = false;
    bool installed_[kCaughtSignalCount] = {};
    struct sigaction saved_[kCaughtSignalCount] = {};
};

// Echo off (the newline still echoed) with pending input discarded while it
// lives; the saved settings back when it ends.
class QuietTerminal {
public:
    QuietTerminal(int fd, const termios& saved) : fd_(fd), saved_(saved) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        changed_ = tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
        // tcsetattr succeeds when any of the changes took: make sure echo is off.
        termios now{};
        quiet_ = changed_ && tcgetattr(fd, &now) == 0 && (now.c_lflag & ECHO) == 0;
    }
    ~QuietTerminal() {
        if (changed_) tcsetattr(fd_, TCSAFLUSH, &saved_);
    }
    QuietTerminal(const QuietTerminal&) = delete;
    QuietTerminal& operator=(const QuietTerminal&) = delete;

    bool Quiet() const { return quiet_; }

private:
    int fd_;
    termios saved_;
    bool changed_ = false;
    bool quiet_ = false;
};

void WriteAll(int fd, const char* text, size_t length) {
    while (length > 0) {
        const ssize_t done = write(fd, text, length);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return;
        text += done;
        length -= static_cast<size_t>(done);
    }
}

void WriteMessage(int fd, const char* format, const char* argument) {
    const char* marker = std::strstr(format, "%s");
    WriteAll(fd, format, static_cast<size_t>(marker - format));
    WriteAll(fd, argument, std::strlen(argument));
    WriteAll(fd, marker + 2, std::strlen(marker + 2));
    constexpr std::string_view kPrompt = "\nPassword: ";
    WriteAll(fd, kPrompt.data(), kPrompt.size());
}

// Reads one line into passwordText (at most 270 characters kept); 0 at end of
// input before a line ended or when a caught signal arrived, which counts as
// Cancel.
int ReadLine(int fd, int wakeFd) {
    char* text = runState.archive.passwordText;
    size_t used = 0;
    char c = 0;
    for (;;) {
        pollfd ready[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int count = poll(ready, 2, -1);
        if (caughtSignal != 0 || (count < 0 && errno != EINTR)) break;
        if (count <= 0 || ready[0].revents == 0) continue;
        const ssize_t got = read(fd, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        if (c == '\n' || c == '\r') {
            text[used] = '\0';
            c = 0;
            return 1;
        }
        if (used < kPasswordTextSize - 1) text[used++] = c;
    }
    SecureZero(text, kPasswordTextSize);
    c = 0;
    return 0;
}

// The message and the password read, echo off, with the signals caught.
int AskQuietly(int fd, const termios& saved, int dialogId) {
    const SignalCatch signals;
    if (!signals.Ready()) return -1;
    const QuietTerminal quiet(fd, saved);
    if (!quiet.Quiet()) return -1;  // a password is never read with echo on
    const bool fileDialog = dialogId == kFilePasswordDialog;
    const char* named = fileDialog ? runState.archive.promptName : runState.archive.promptArchive;
    WriteMessage(fd, fileDialog ? kFileMessage : kArchiveMessage, LastPathComponent(named));
    return ReadLine(fd, signals.WakeFd()) ? kDialogOk : kDialogCancel;
}

int Ask(int fd, const termios& saved, int dialogId) {
    const int ending = AskQuietly(fd, saved, dialogId);
    // The terminal and the process's own handlers are back; nothing more can be caught.
    if (caughtSignal == 0) return ending;
    heldSignal = caughtSignal;
    caughtSignal = 0;
    WriteAll(fd, "\n", 1);  // after the "^C" the terminal showed, the next line starts afresh
    SetStatus(SEARCH_ERR_ABORTED);  // no further prompt; the plug-in is asked to stop
    return kDialogCancel;
}

}  // namespace

int ShowPasswordDialog(int dialogId) {
    if (heldSignal != 0) return kDialogCancel;
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    termios saved{};
    const int ending = tcgetattr(fd, &saved) == 0 ? Ask(fd, saved, dialogId) : -1;
    close(fd);
    return ending;
}

int PromptInterrupted() { return heldSignal != 0 ? 1 : 0; }

void DeliverHeldSignal() {
    const int signal = heldSignal;
    heldSignal = 0;
    if (signal != 0) raise(signal);
}

}  // namespace trawl
