// trawl.exe's console stop (what its Ctrl-C, Ctrl-Break and close handler
// calls), run on the command's own OS layer in a program of its own, as Wine
// cannot send a console a control event: the thread that prepared the
// process, waiting in a read of a pipe that stays silent, returns at once,
// and a password dialog it opens afterwards is cancelled too. The stop goes
// on waking that thread until the process ends, hence one process for it.
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "os.h"

namespace trawl_test {
namespace {

using Clock = std::chrono::steady_clock;
namespace os = trawl_cli::os;

std::atomic<int> hookCalls{0};
void CountHook(void*) { hookCalls.fetch_add(1); }

// When the dialog's message loop ran: the stop can cancel a window only once
// it exists and pumps messages, and under Wine the first window of a process
// waits for the graphics driver's start-up and the X server's mapping (up to
// seconds on a loaded machine), which is no wait the stop can cut short. A
// message posted from WM_INITDIALOG is taken once the modal loop runs.
constexpr UINT kLoopRuns = WM_APP + 1;
std::atomic<int64_t> dialogLoopAt{0};

INT_PTR CALLBACK CancellableDialog(HWND window, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG) {
        PostMessageW(window, kLoopRuns, 0, 0);
        return TRUE;
    }
    if (message == kLoopRuns) {
        dialogLoopAt = Clock::now().time_since_epoch().count();
        return TRUE;
    }
    if (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) {
        EndDialog(window, IDCANCEL);
        return TRUE;
    }
    return FALSE;
}

// A dialog that ends by Cancel, as the engine's password dialogs do, from an
// in-memory template (DLGTEMPLATE, then empty menu, class and title).
INT_PTR ShowCancellableDialog() {
    alignas(4) WORD words[64] = {};
    auto* dialog = reinterpret_cast<DLGTEMPLATE*>(words);
    dialog->style = WS_POPUP | WS_CAPTION | DS_MODALFRAME;
    dialog->cx = 120;
    dialog->cy = 40;
    return DialogBoxIndirectParamW(GetModuleHandleW(nullptr), dialog, nullptr, CancellableDialog, 0);
}

BOOL CALLBACK CancelEachWindow(HWND window, LPARAM) {
    PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    return TRUE;
}

TEST(ConsoleStop, WakesTheMainThreadFromItsReadAndCancelsItsDialog) {
    const std::string name = "\\\\.\\pipe\\trawl-console-stop-" + std::to_string(GetCurrentProcessId());
    HANDLE server =
        CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    std::atomic<int64_t> readEndedAt{0};
    std::atomic<int64_t> dialogEndedAt{0};
    std::atomic<DWORD> mainId{0};
    struct Outcome {
        int64_t read = 0;  // what the read gave; 0 also when the pipe did not open
        std::string why;
        INT_PTR dialog = 0;
    };
    // The command's main thread: prepares the process, reads the pipe, then
    // shows a dialog (after the stop, as an extraction that was about to ask
    // for a password would).
    auto main = std::async(std::launch::async, [&] {
        Outcome outcome;
        mainId = GetCurrentThreadId();
        os::PrepareProcess();
        os::OnInterruption(CountHook, nullptr);
        // Adopted, as standard input is.
        HANDLE client = CreateFileA(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (client == INVALID_HANDLE_VALUE) return outcome;
        os::File pipe;
        pipe.Adopt(reinterpret_cast<intptr_t>(client));
        char chunk[64];
        outcome.read = pipe.ReadNext(chunk, sizeof chunk, &outcome.why);
        readEndedAt = Clock::now().time_since_epoch().count();
        outcome.dialog = ShowCancellableDialog();
        dialogEndedAt = Clock::now().time_since_epoch().count();
        CloseHandle(client);
        return outcome;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the read waits by now
    ASSERT_EQ(os::Interrupted(), 0);
    const Clock::time_point stoppedAt = Clock::now();
    // As the handler does: on a thread of its own, which the stop keeps.
    std::thread([] { os::StopFromConsole(); }).detach();
    const bool ended = main.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!ended) {  // the read or the dialog goes on: end both, so that the thread ends
        CloseHandle(server);
        while (main.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
            EnumThreadWindows(mainId.load(), CancelEachWindow, 0);
    }
    const Outcome outcome = main.get();
    ASSERT_TRUE(ended) << "the main thread went on waiting";
    EXPECT_EQ(outcome.read, -1);
    EXPECT_NE(os::Interrupted(), 0);
    EXPECT_EQ(hookCalls.load(), 1);
    const double readSeconds =
        std::chrono::duration<double>(Clock::time_point(Clock::duration(readEndedAt.load())) - stoppedAt).count();
    EXPECT_LT(readSeconds, 1.0);
    // -1 when no dialog can be shown (no display): nothing to cancel then.
    if (outcome.dialog != -1) {
        EXPECT_EQ(outcome.dialog, IDCANCEL);
        // A cancel taken before the loop's first message ended it at once.
        const int64_t loopAt = dialogLoopAt.load() != 0 ? dialogLoopAt.load() : dialogEndedAt.load();
        const double dialogSeconds = std::chrono::duration<double>(
            Clock::time_point(Clock::duration(dialogEndedAt.load())) - Clock::time_point(Clock::duration(loopAt))).count();
        EXPECT_LT(dialogSeconds, 1.0);
    }
    // A second stop lets the system end the process.
    EXPECT_FALSE(os::StopFromConsole());
    EXPECT_EQ(hookCalls.load(), 1);
    if (ended) CloseHandle(server);
}

}  // namespace
}  // namespace trawl_test
