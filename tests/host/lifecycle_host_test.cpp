// The run lifecycle as a host sees it: the library loaded at run time and
// called through its exports.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/search.h"
#include "support/temp_files.h"

namespace trawl_test {
namespace {

// A private copy of the library, loaded under another name, has state that no
// earlier test has touched. It is unloaded before its scratch directory goes:
// on Windows a loaded DLL cannot be deleted and would stay behind in %TEMP%.
struct FreshEngine {
    FreshEngine() {
        const std::filesystem::path copy = dir.path() / (std::string("fresh-") + trawl_host::kLibraryName);
        std::filesystem::copy_file(trawl_host::ExecutableDirectory() + trawl_host::kLibraryName, copy);
        loaded = trawl_host::LoadEngine(copy.string(), engine);
    }
    ~FreshEngine() { trawl_host::UnloadEngine(engine); }
    ScratchDir dir;
    trawl_host::Engine engine;
    bool loaded = false;
};

TEST(HostLifecycle, LibraryLoadsWithAllTenExports) {
    EXPECT_NE(LoadedEngine().library, nullptr);
}

TEST(HostLifecycle, RunBeforeAnyInitFindsNoFile) {
    FreshEngine fresh;
    ASSERT_TRUE(fresh.loaded);
    EXPECT_EQ(fresh.engine.GetSearchStatus(), SEARCH_OK);
    EXPECT_EQ(fresh.engine.RunSingleSearchRun(), -1);
    EXPECT_EQ(fresh.engine.GetSearchStatus(), SEARCH_ERR_FILE_NOT_FOUND);
}

TEST(HostLifecycle, AFreshCopyLeavesNoScratchDirectoryBehind) {
    std::filesystem::path directory;
    {
        FreshEngine fresh;
        ASSERT_TRUE(fresh.loaded);
        directory = fresh.dir.path();
    }
    EXPECT_FALSE(std::filesystem::exists(directory)) << directory;
}

TEST(HostLifecycle, OutcomesOfWholeRuns) {
    ScratchDir dir;
    const trawl_host::Engine& engine = LoadedEngine();
    const std::string file = dir.Write("text.txt", "some text");
    struct Case {
        std::string path;
        const char* expression;
        int32_t runResult;
        int32_t runStatus;
    } cases[] = {
        {file, nullptr, 1, SEARCH_OK},
        {file, "", 1, SEARCH_OK},
        {(dir.path() / "missing").string(), "", -1, SEARCH_ERR_FILE_NOT_FOUND},
        {(dir.path() / "missing").string(), nullptr, -1, SEARCH_ERR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        const RunOutcome outcome = SearchFile(engine, c.path, c.expression);
        EXPECT_EQ(outcome.initStatus, SEARCH_OK);
        EXPECT_NE(outcome.initResult, 0);
        EXPECT_EQ(outcome.runResult, c.runResult) << c.path;
        EXPECT_EQ(outcome.runStatus, c.runStatus) << c.path;
        EXPECT_TRUE(outcome.hits.empty());
        EXPECT_EQ(outcome.capacity, 1024);
    }
}

TEST(HostLifecycle, TooLongMemberPathFailsCleanly) {
    const trawl_host::Engine& engine = LoadedEngine();
    SearchRunTarget target = MakeTarget("archive.zip", std::string(270, 'm'));
    const SearchOptions options = MakeOptions("x");
    HitList hits;
    std::memset(&hits, 0x11, sizeof hits);
    EXPECT_EQ(engine.InitSingleSearchRun(&target, &options, &hits), 0);
    EXPECT_EQ(engine.GetSearchStatus(), SEARCH_ERR_ARCHIVE_MEMBER);
    EXPECT_EQ(hits.count, 0x11111111);  // untouched
    engine.DoneSearchRun();
}

}  // namespace
}  // namespace trawl_test
