// The POSIX password prompt: the English message on the controlling terminal
// and the password read without echo; without a terminal the prompt counts
// as a dialog that cannot be shown. Each case runs the extraction in a child
// process, once detached from any terminal and once on a pseudo-terminal that
// the test types into.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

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
