// FIFOs, sockets and devices: the engine and the plug-ins search and read
// only regular files and never wait in open() for a FIFO's writer. Any other
// kind of file gives what a file that cannot be opened gives (result 0,
// status 0; an archive that is one cannot be opened); the command reads a
// FIFO or a device it is given as a stream and reports a socket, which cannot
// be opened, as an error. Each search runs in a child process that is
// killed when it has not ended within five seconds, so that a hang fails the
// test instead of stopping the suite.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/plugin_bench.h"
#include "support/pseudo_terminal.h"
#include "support/real_archives.h"
#include "support/search.h"

namespace trawl_test {
namespace {

namespace fs = std::filesystem;

// A listening Unix socket at `path`; the descriptor (closed by the caller).
int BindSocket(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof address.sun_path) return -1;
    path.copy(address.sun_path, path.size());
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(fd, 1) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

class NonRegularFiles : public ::testing::Test {
protected:
    void SetUp() override {
        fifo_ = bench_.DataPath("pipe");
        ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
        // Bound sockets need a short path: sun_path holds 108 bytes.
        socket_ = "/tmp/trawl-socket-" + std::to_string(getpid());
        socketFd_ = BindSocket(socket_);
        ASSERT_GE(socketFd_, 0);
    }
    void TearDown() override {
        close(socketFd_);
        unlink(socket_.c_str());
    }

    PluginBench bench_;
    std::string fifo_, socket_;
    int socketFd_ = -1;
};

TEST_F(NonRegularFiles, AreNotSearchedAndNeverWaitedFor) {
    const trawl_host::Engine& engine = LoadedEngine();
    // A FIFO with a writer holding it open would open at once even without
    // O_NONBLOCK; without one a plain open() waits for ever.
    const int writer = open(fifo_.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, "needle", 6), 6);
    const std::string lonelyFifo = bench_.DataPath("lonely-pipe");
    ASSERT_EQ(mkfifo(lonelyFifo.c_str(), 0600), 0);
    for (const std::string& path : {lonelyFifo, fifo_, socket_, std::string("/dev/null"), std::string("/dev/zero")}) {
        for (const char* expression : {"needle", "needle OR x", "NOT needle"}) {
            const int outcome = RunInChild([&] {
                const RunOutcome run = SearchFile(engine, path, expression);
                if (run.initStatus != SEARCH_OK || run.runStatus != SEARCH_OK) return 3;
                return run.runResult == 0 && run.hits.empty() ? 0 : 4;
            });
            EXPECT_EQ(outcome, 0) << path << " with " << expression << (outcome == kHung ? ": hung" : "");
        }
    }
    close(writer);
}

// The archive itself a FIFO: the plug-in cannot open it, nor wait for it;
// nothing is left behind.
TEST_F(NonRegularFiles, AnArchiveThatIsAFifoCannotBeOpened) {
    bench_.InstallBuilt("ArqZip40.dll");
    ASSERT_TRUE(bench_.Load());
    const std::string archive = bench_.DataPath("fifo.zip");
    ASSERT_EQ(mkfifo(archive.c_str(), 0600), 0);
    const int outcome = RunInChild([&] {
        SearchRunTarget target = MakeTarget(archive, "inbox/msg.txt");
        const RunOutcome run = RunSearch(bench_.engine, target, MakeOptions("invoice"));
        return run.initStatus == SEARCH_ERR_ARCHIVE_MEMBER ? 0 : 3;
    });
    EXPECT_EQ(outcome, 0) << (outcome == kHung ? "hung" : "");
    EXPECT_TRUE(bench_.TempEntries().empty());
}

// The command searches a FIFO named on its command line as a stream, as grep
// does (here with a writer), and a device it can read likewise; a socket,
// which cannot be opened, is an error in the system's words.
TEST_F(NonRegularFiles, TheCommandReadsANamedFifoOrDeviceAndRefusesSockets) {
    const std::string cli = trawl_host::ExecutableDirectory() + "trawl";
    const std::string out = bench_.DataPath("cli.out"), err = bench_.DataPath("cli.err");
    const std::string fed = "(printf 'a needle\\n' > '" + fifo_ + "' &) ; timeout 5 '" + cli + "' needle '" + fifo_ +
                            "' >'" + out + "' 2>'" + err + "'";
    const int fifoStatus = std::system(fed.c_str());
    ASSERT_TRUE(WIFEXITED(fifoStatus));
    EXPECT_EQ(WEXITSTATUS(fifoStatus), 0) << ReadWhole(err);
    EXPECT_EQ(ReadWhole(out), "1:a needle\n");
    struct Case {
        std::string path;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {socket_, 2, "trawl: " + socket_ + ": No such device or address\n"},
        {"/dev/null", 1, ""},  // read, and empty
    };
    for (const Case& c : cases) {
        for (const char* options : {"", "-c ", "--json "}) {
            const std::string command =
                "timeout 5 '" + cli + "' " + options + "needle '" + c.path + "' >/dev/null 2>'" + err + "'";
            const int status = std::system(command.c_str());
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), c.status) << c.path << " " << options
                                                     << (WEXITSTATUS(status) == 124 ? "hung" : "");
            EXPECT_EQ(ReadWhole(err), c.message);
        }
    }
}

}  // namespace
}  // namespace trawl_test
