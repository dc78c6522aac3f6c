// A file that another handle holds without read sharing cannot be opened for
// the search: no match, status 0, and nothing left open.
#include <gtest/gtest.h>

#include <windows.h>

#include "support/search.h"
#include "support/temp_files.h"

namespace trawl_test {
namespace {

TEST(Win32Sharing, ExclusivelyOpenedFileIsNoMatchWithoutError) {
    ScratchDir dir;
    const std::string file = dir.Write("locked.txt", "needle");
    HANDLE exclusive = CreateFileA(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
    const RunOutcome locked = SearchFile(LoadedEngine(), file, "needle");
    EXPECT_EQ(locked.runResult, 0);
    EXPECT_EQ(locked.runStatus, SEARCH_OK);
    CloseHandle(exclusive);
    const RunOutcome unlocked = SearchFile(LoadedEngine(), file, "needle");
    EXPECT_EQ(unlocked.runResult, 1);
    // The engine closed its handles: the file can be deleted now.
    EXPECT_TRUE(DeleteFileA(file.c_str()));
}

}  // namespace
}  // namespace trawl_test
