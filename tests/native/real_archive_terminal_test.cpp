// An encrypted ZIP member (zip -e -P secret) through the engine and the real
// "ArqZip40.dll", the extraction in a child process: without a controlling
// terminal the prompt counts as a dialog that cannot be shown, the plug-in
// gets no key, and the run fails with the member error, leaving no directory
// behind; on a pseudo-terminal the plug-in asks again after a wrong password.
#include <gtest/gtest.h>

#include <pty.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/plugin_bench.h"
#include "support/pseudo_terminal.h"
#include "support/real_archives.h"
#include "support/search.h"

namespace trawl_test {
namespace {

TEST(RealArchiveTerminal, WithoutATerminalAnEncryptedMemberFails) {
    PluginBench bench;
    bench.InstallBuilt("ArqZip40.dll");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setsid();  // a new session has no controlling terminal
        if (!bench.Load()) _exit(10);
        SearchRunTarget target = MakeTarget(FixturePath("encrypted.zip"), "inbox/msg.txt");
        target.passwordUsed = 77;
        const RunOutcome outcome = RunSearch(bench.engine, target, MakeOptions("invoice"));
        if (outcome.initStatus != SEARCH_ERR_ARCHIVE_MEMBER) _exit(11);
        if (target.passwordUsed != 77) _exit(12);
        _exit(bench.TempEntries().empty() ? 0 : 13);
    }
    EXPECT_EQ(WaitFor(child), 0);
}

TEST(RealArchiveTerminal, AfterAWrongPasswordThePluginAsksAgain) {
    PluginBench bench;
    bench.InstallBuilt("ArqZip40.dll");
    int master = -1;
    const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!bench.Load()) _exit(10);
        SearchRunTarget target = MakeTarget(FixturePath("encrypted.zip"), "inbox/msg.txt");
        const RunOutcome outcome = RunSearch(bench.engine, target, MakeOptions("invoice"));
        if (outcome.initStatus != SEARCH_OK) _exit(11);
        std::filesystem::remove_all(target.extractDir);
        _exit(target.passwordUsed == 1 && outcome.runResult == 1 ? 0 : 12);
    }
    const std::string message = "The file \"msg.txt\" is password protected.";
    std::string seen;
    ReadUntil(master, "Password: ", seen);
    ASSERT_EQ(write(master, "wrong\n", 6), 6);
    std::string second;
    ReadUntil(master, "Password: ", second);
    EXPECT_NE(second.find(message), std::string::npos) << second;  // a second prompt
    ASSERT_EQ(write(master, "secret\n", 7), 7);
    EXPECT_EQ(WaitFor(child), 0);
    EXPECT_NE(seen.find(message), std::string::npos) << seen;
    close(master);
    EXPECT_TRUE(bench.TempEntries().empty());
}

}  // namespace
}  // namespace trawl_test
