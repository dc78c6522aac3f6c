// The POSIX password prompt: the English message on the controlling terminal
// and the password read without echo; without a terminal the prompt counts
// as a dialog that cannot be shown. Each case runs the extraction in a child
// process, once detached from any terminal and once on a pseudo-terminal that
// the test types into.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/plugin_bench.h"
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

int WaitFor(pid_t child) {
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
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

// Reads what the child writes to the terminal until `marker` appears or the
// child goes quiet for two seconds.
std::string ReadUntil(int master, const std::string& marker, std::string& seen) {
    char chunk[512];
    while (seen.find(marker) == std::string::npos) {
        pollfd ready{master, POLLIN, 0};
        if (poll(&ready, 1, 2000) <= 0) break;
        const ssize_t got = read(master, chunk, sizeof chunk);
        if (got <= 0) break;
        seen.append(chunk, static_cast<size_t>(got));
    }
    return seen;
}

TEST(PasswordTerminal, TheMessageAppearsAndThePasswordIsReadWithoutEcho) {
    PluginBench bench;
    bench.Install("ArqZip40.dll");
    bench.Script("file $MEMBER x\ncryptkey 0 docs/report.txt\n");
    int master = -1;
    const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) ExtractAsking(bench, true);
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

}  // namespace
}  // namespace trawl_test
