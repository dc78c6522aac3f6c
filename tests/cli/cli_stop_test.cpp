// Ctrl-C, SIGTERM and SIGHUP end the command within a second, whatever its
// workers wait for: the open of a FIFO that has no writer, a read from a pipe
// that has a writer but no data. The command ends by the signal, and what it
// extracted from archives searched before is gone. Natively only.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "cli/cli_fixture.h"
#include "cli/cli_runner.h"

namespace trawl_test {
namespace {

TEST(CliStop, ASignalEndsTheCommandWhateverItsWorkersWaitFor) {
    CliTree tree;
    const std::string lonely = tree.Path("lonely-fifo").string();  // no writer: open() waits
    const std::string silent = tree.Path("silent-fifo").string();  // a writer that writes nothing: read() waits
    ASSERT_EQ(mkfifo(lonely.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(silent.c_str(), 0600), 0);
    const int writer = open(silent.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    const std::string temporary = tree.Path("tmp").string();
    std::filesystem::create_directories(temporary);
    struct Case {
        const char* signal;
        int number;
        std::string operands;
    };
    const Case cases[] = {
        {"INT", SIGINT, "'" + lonely + "'"},
        {"TERM", SIGTERM, "'" + lonely + "'"},
        {"HUP", SIGHUP, "'" + silent + "'"},
        {"INT", SIGINT, "- < '" + silent + "'"},  // standard input
        // Two workers: the archives are searched (and their extractions
        // removed) while the FIFO waits.
        {"TERM", SIGTERM, "-j2 archives/deflated.zip archives/bundle.tgz '" + lonely + "'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.signal) + " " + c.operands);
        // The signal after one second; had it no effect, SIGKILL five later.
        const std::string command = "cd '" + tree.Root() + "' && TMPDIR='" + temporary +
                                    "' timeout --preserve-status -k 5 -s " + c.signal + " 1 '" + TrawlPath() +
                                    "' -z -c invoice " + c.operands + " >/dev/null 2>&1";
        const auto began = std::chrono::steady_clock::now();
        const int status = std::system(command.c_str());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 128 + c.number);  // ended by the signal, not by SIGKILL (137)
        EXPECT_LT(seconds, 2.0);
        EXPECT_TRUE(std::filesystem::is_empty(temporary));
    }
    close(writer);
}

}  // namespace
}  // namespace trawl_test
#endif
