// Named pipes and devices: only files on a disk are searched. A pipe the
// search names gives what a file that cannot be opened gives (result 0,
// status 0) or, when the system has no directory entry for it, the missing
// file's status, and never waits. Each search runs on a thread of its own
// that must end within five seconds.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "support/search.h"

namespace trawl_test {
namespace {

struct PipeSearch {
    std::string path;
    RunOutcome outcome;
};

DWORD WINAPI SearchOnThread(void* argument) {
    auto* search = static_cast<PipeSearch*>(argument);
    search->outcome = SearchFile(LoadedEngine(), search->path, "needle");
    return 0;
}

// False when the search had not ended after five seconds.
bool SearchWithin(PipeSearch& search) {
    HANDLE thread = CreateThread(nullptr, 0, &SearchOnThread, &search, 0, nullptr);
    if (thread == nullptr) return false;
    const bool ended = WaitForSingleObject(thread, 5000) == WAIT_OBJECT_0;
    if (ended) CloseHandle(thread);  // a hung thread is left to the end of the process
    return ended;
}

TEST(Win32NonRegularFiles, PipesAndDevicesAreNotSearchedAndNeverWaitedFor) {
    const std::string name = "\\\\.\\pipe\\trawl-test-" + std::to_string(GetCurrentProcessId());
    // One instance waiting for a client (an open would connect to it at once)
    // and one pipe whose only instance is taken.
    HANDLE listening = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096,
                                        4096, 0, nullptr);
    ASSERT_NE(listening, INVALID_HANDLE_VALUE);
    const std::string busyName = name + "-busy";
    HANDLE busy = CreateNamedPipeA(busyName.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096,
                                   0, nullptr);
    ASSERT_NE(busy, INVALID_HANDLE_VALUE);
    HANDLE client = CreateFileA(busyName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(client, "needle", 6, &written, nullptr));

    for (const std::string& path : {name, busyName, name + "-absent", std::string("NUL"), std::string("\\\\.\\NUL")}) {
        PipeSearch search{path, {}};
        ASSERT_TRUE(SearchWithin(search)) << path << ": hung";
        const RunOutcome& outcome = search.outcome;
        EXPECT_EQ(outcome.initStatus, SEARCH_OK) << path;
        // Wine has no directory entry for a pipe (the missing file's status);
        // for NUL it has one, and the device is refused after opening.
        const bool unopenable = outcome.runResult == 0 && outcome.runStatus == SEARCH_OK;
        const bool missing = outcome.runResult == -1 && outcome.runStatus == SEARCH_ERR_FILE_NOT_FOUND;
        EXPECT_TRUE(unopenable || missing) << path << ": result " << outcome.runResult << ", status "
                                           << outcome.runStatus;
        EXPECT_TRUE(outcome.hits.empty()) << path;
    }
    CloseHandle(client);
    CloseHandle(busy);
    CloseHandle(listening);
}

}  // namespace
}  // namespace trawl_test
