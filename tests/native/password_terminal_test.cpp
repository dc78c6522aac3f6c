// The POSIX password prompt: the English message on the controlling terminal
// and the password read without echo, which goes off before the message
// appears; without a terminal the prompt counts as a dialog that cannot be
// shown; Ctrl-C and the like restore the terminal, the directory is removed
// and the signal then takes its course. Each case runs the extraction in a
// child process, detached from any terminal or on a pseudo-terminal that the
// test types into.
#include <gtest/gtest.h>

#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/plugin_bench.h"
#include "support/pseudo_terminal.h"
#include "support/search.h"

namespace trawl_test {
namespace {

namespace fs = std::filesystem;

// In the child: one extraction whose plug-in asks for a file's key. Exit
// status 0 when the outcome is `expectKey` as the plug-in and the target saw it.
[[noreturn]] void ExtractAsking(PluginBench& bench, bool expectKey) {
    if (!bench.Load()) _exit(10);
    SearchRunTarget target = MakeTarget(bench.Archive("mail.zip"), "m.txt");
    const RunOutcome outcome = RunSearch(bench.engine, target, MakeOptions(""));
    if (outcome.initStatus != SEARCH_OK) _exit(11);
    fs::remove_all(target.extractDir);
    const std::string log = bench.LogText();
    const bool gotKey = log.find("name=docs/report.txt -> 1 length=6 beyond=0 key=s3cret\n") != std::string::npos;
    const bool refused = log.find("name=docs/report.txt -> 0 untouched=1") != std::string::npos;
    if (expectKey) _exit(gotKey && target.passwordUsed == 1 ? 0 : 12);
    _exit(refused && target.passwordUsed == 0 ? 0 : 13);
}

TEST(PasswordTerminal, WithoutATerminalThePromptCannotBeShown) {
    PluginBench bench;
    bench.Install("ArqZip40.dll");
    bench.Script("file $MEMBER x\ncryptkey 0 docs/report.txt\n");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setsid();  // a new session has no controlling terminal
        ExtractAsking(bench, false);
    }
    EXPECT_EQ(WaitFor(child), 0) << bench.LogText();
}

// The terminal's settings as the child's side has them (a pseudo-terminal's
// master reports its slave's).
bool EchoIsOn(int master) {
    termios now{};
    return tcgetattr(master, &now) == 0 && (now.c_lflag & ECHO) != 0;
}

// Waits up to five seconds for the terminal's echo to be `on`.
bool WaitForEcho(int master, bool on) {
    for (int i = 0; i < 500; ++i) {
        if (EchoIsOn(master) == on) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The terminal's output is stopped (the STOP character, ^S) before the child
// prompts, so that its first write of the message waits: echo must be off
// by then already, or whatever the user types on seeing the message is
// echoed and, flushed by the switch, lost while the prompt waits for more.
TEST(PasswordTerminal, TheMessageAppearsAndThePasswordIsReadWithoutEcho) {
    PluginBench bench;
    bench.Install("ArqZip40.dll");
    bench.Script("file $MEMBER x\ncryptkey 0 docs/report.txt\n");
    int master = -1;
    const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) ExtractAsking(bench, true);
    ASSERT_EQ(write(master, "\x13", 1), 1);
    const bool quietFirst = WaitForEcho(master, false);
    EXPECT_TRUE(quietFirst) << "echo still on while the message is being written";
    ASSERT_EQ(write(master, "\x11", 1), 1);  // START (^Q): the output goes on
    if (!quietFirst) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        close(master);
        return;
    }
    std::string seen;
    ReadUntil(master, "Password: ", seen);
    EXPECT_NE(seen.find("The file \"report.txt\" is password protected. Please enter the correct password."),
              std::string::npos)
        << seen;
    const std::string typed = "s3cret\n";
    ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    std::string after;
    ReadUntil(master, "\n", after);
    EXPECT_EQ(after.find("s3cret"), std::string::npos) << "echoed: " << after;
    EXPECT_EQ(WaitFor(child), 0) << bench.LogText();
    close(master);
}

// A signal at the prompt, typed (Ctrl-C) or sent (SIGTERM): the terminal gets
// its echo back, the extraction fails and removes its directory, and then
// the signal takes the course the process had set for it: by default the
// process ends of it; a host's own handler runs once and the run reports the
// member error.
TEST(PasswordTerminal, ASignalAtThePromptRestoresTheTerminalAndRemovesTheDirectory) {
    const struct {
        int signal;
        bool typed;
        bool hostHandler;
    } cases[] = {{SIGINT, true, false}, {SIGINT, true, true}, {SIGTERM, false, false}, {SIGQUIT, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE("signal " + std::to_string(c.signal) + (c.hostHandler ? " with a host handler" : ""));
        PluginBench bench;
        bench.Install("ArqZip40.dll");
        bench.Script("file $MEMBER x\ncryptkey 0 docs/report.txt\ncryptkey 0 again.txt\n");
        int master = -1;
        const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
        ASSERT_GE(child, 0);
        if (child == 0) {
            static volatile sig_atomic_t handled = 0;
            if (c.hostHandler) {
                struct sigaction action {};
                action.sa_handler = [](int) { handled = handled + 1; };
                sigaction(c.signal, &action, nullptr);
            }
            if (!bench.Load()) _exit(10);
            SearchRunTarget target = MakeTarget(bench.Archive("mail.zip"), "m.txt");
            const RunOutcome outcome = RunSearch(bench.engine, target, MakeOptions(""));
            _exit(outcome.initStatus == SEARCH_ERR_ARCHIVE_MEMBER && handled == 1 ? 0 : 11);
        }
        std::string seen;
        ReadUntil(master, "Password: ", seen);
        ASSERT_NE(seen.find("Password: "), std::string::npos) << seen;
        EXPECT_FALSE(EchoIsOn(master));
        if (c.typed) {
            ASSERT_EQ(write(master, c.signal == SIGINT ? "\x03" : "\x1c", 1), 1);  // INTR (^C) or QUIT
        } else {
            kill(child, c.signal);
        }
        int status = 0;
        for (int i = 0; i < 500 && waitpid(child, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (waitpid(child, &status, WNOHANG) == 0) {
            ADD_FAILURE() << "the child did not end";
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
        if (c.hostHandler) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << bench.LogText();
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
        }
        EXPECT_TRUE(EchoIsOn(master));
        EXPECT_TRUE(bench.TempEntries().empty());
        ReadUntil(master, "no more", seen);
        EXPECT_EQ(seen.find("Password: "), seen.rfind("Password: ")) << "asked again: " << seen;
        close(master);
    }
}

}  // namespace
}  // namespace trawl_test
