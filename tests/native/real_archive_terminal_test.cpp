// An encrypted ZIP member (zip -e -P secret) through the engine and the real
// "ArqZip40.dll" in a process without a controlling terminal: the prompt
// counts as a dialog that cannot be shown, the plug-in gets no key, and the
// run fails with the member error, leaving no directory behind.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "support/plugin_bench.h"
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
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace trawl_test
