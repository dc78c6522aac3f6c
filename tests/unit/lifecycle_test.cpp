// The run lifecycle through the exports, linked in directly so that the
// allocator can be made to fail.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/run_state.h"
#include "platform/fault_injection.h"
#include "support/temp_files.h"
#include "trawl.h"

namespace trawl {
namespace {

// Every other option stays zero. Only the pointer is stored, so the expression must outlive the
// returned options.
SearchOptions Options(const char* expression) {
    SearchOptions options;
    std::memset(&options, 0, sizeof options);
    options.expression = expression;
    return options;
}

// The record is zeroed first and at most size - 1 bytes are copied, so both fields stay terminated
// and a longer path is cut. An empty member leaves memberName empty.
SearchRunTarget Target(const std::string& path, const std::string& member = "") {
    SearchRunTarget target;
    std::memset(&target, 0, sizeof target);
    std::strncpy(target.filePath, path.c_str(), sizeof target.filePath - 1);
    std::strncpy(target.memberName, member.c_str(), sizeof target.memberName - 1);
    return target;
}

class LifecycleTest : public ::testing::Test {
protected:
    void SetUp() override { platform::fault::Reset(); }
    // Faults are disarmed before DoneSearchRun, so that a failure a test armed but did not use up
    // cannot strike during cleanup. Ending the run here also covers tests that stop early at an
    // ASSERT.
    void TearDown() override {
        platform::fault::Reset();
        DoneSearchRun();
    }
    trawl_test::ScratchDir dir_;
};

TEST_F(LifecycleTest, EmptyExpressionMatchesAnExistingFileWithNoHits) {
    const std::string file = dir_.Write("a.txt", "hello");
    // A null expression and an empty one must behave alike.
    for (const char* expression : {static_cast<const char*>(nullptr), ""}) {
        SearchRunTarget target = Target(file);
        const SearchOptions options = Options(expression);
        HitList hits{};
        const intptr_t prepared = InitSingleSearchRun(&target, &options, &hits);
        ASSERT_EQ(GetSearchStatus(), SEARCH_OK);
        // On success the return value is the address of the hit array, so nonzero means prepared.
        EXPECT_EQ(prepared, reinterpret_cast<intptr_t>(hits.hits));
        EXPECT_NE(prepared, 0);
        EXPECT_EQ(RunSingleSearchRun(), 1);
        EXPECT_EQ(RunSingleSearchRun(), 1);  // a second run searches again
        EXPECT_EQ(hits.count, 0);
        EXPECT_EQ(hits.capacity, 1024);
        DoneSearchRun();
        EXPECT_EQ(RunSingleSearchRun(), 1);  // no content to look for, even after Done
        // The hit list belongs to the caller: the test frees it itself, after DoneSearchRun.
        FreeHitList(&hits);
    }
}

TEST_F(LifecycleTest, MissingFileAndDirectoryAndStatusRules) {
    SearchRunTarget target = Target((dir_.path() / "missing.txt").string());
    const SearchOptions options = Options("x");
    HitList hits{};
    // A missing file is no error at this point. It shows only when the run tries to open it: that
    // run returns -1 and sets the status, and the next one returns the status itself.
    InitSingleSearchRun(&target, &options, &hits);
    ASSERT_EQ(GetSearchStatus(), SEARCH_OK);
    EXPECT_EQ(RunSingleSearchRun(), -1);
    EXPECT_EQ(GetSearchStatus(), SEARCH_ERR_FILE_NOT_FOUND);
    // A nonzero status makes every later run return it without searching.
    EXPECT_EQ(RunSingleSearchRun(), SEARCH_ERR_FILE_NOT_FOUND);
    DoneSearchRun();
    EXPECT_EQ(GetSearchStatus(), SEARCH_ERR_FILE_NOT_FOUND);  // kept through Done
    FreeHitList(&hits);

    // Only the next InitSingleSearchRun clears it.
    SearchRunTarget existing = Target(dir_.Write("b.txt", "b"));
    // FreeHitList left hits zeroed, so the same record can be used again.
    InitSingleSearchRun(&existing, &options, &hits);
    EXPECT_EQ(GetSearchStatus(), SEARCH_OK);
    FreeHitList(&hits);
}

TEST_F(LifecycleTest, HitArrayAllocationFailureLeavesAZeroRecord) {
    SearchRunTarget target = Target(dir_.Write("a.txt", "abc"));
    const SearchOptions options = Options("");
    HitList hits;
    std::memset(&hits, 0x77, sizeof hits);
    // Armed after the file is written and the options are set, so the allocation that fails is the
    // first one made inside InitSingleSearchRun.
    platform::fault::FailNth(platform::fault::Call::Allocate, 1);
    EXPECT_EQ(InitSingleSearchRun(&target, &options, &hits), 0);
    EXPECT_EQ(GetSearchStatus(), SEARCH_ERR_NO_MEMORY);
    HitList zero{};
    EXPECT_EQ(std::memcmp(&hits, &zero, sizeof hits), 0);
    EXPECT_EQ(RunSingleSearchRun(), SEARCH_ERR_NO_MEMORY);
}

// Unlike a failed hit array allocation, which zeroes the record, a failed extraction must leave it
// byte for byte as it was. hits is therefore still filler at the end and must not go to
// FreeHitList, which would be handed a junk pointer.
TEST_F(LifecycleTest, FailedMemberExtractionLeavesHitListAndTargetOutputsUntouched) {
    SearchRunTarget target = Target((dir_.path() / "none.zip").string(), "inside.txt");
    // Recognizable values in the output fields, so that any write to them would show.
    std::memset(target.extractDir, 'K', sizeof target.extractDir);
    target.passwordUsed = 42;
    const SearchOptions options = Options("x");
    HitList hits;
    std::memset(&hits, 0x5C, sizeof hits);
    HitList before = hits;
    EXPECT_EQ(InitSingleSearchRun(&target, &options, &hits), 0);
    EXPECT_EQ(GetSearchStatus(), SEARCH_ERR_ARCHIVE_MEMBER);
    EXPECT_EQ(std::memcmp(&hits, &before, sizeof hits), 0);
    EXPECT_EQ(target.extractDir[0], 'K');
    EXPECT_EQ(target.passwordUsed, 42);
}

TEST_F(LifecycleTest, ZeroLengthFileAndUnmappableDirectoryAreNoMatch) {
    // With nothing compiled the run has no content and reports a match before
    // mapping; the mapping itself refuses empty files and directories.
    platform::SearchFile file;
    EXPECT_EQ(platform::OpenSearchFile(dir_.Write("empty.txt", "").c_str(), &file), 0);
    EXPECT_EQ(file.view, nullptr);
    EXPECT_EQ(platform::OpenSearchFile(dir_.path().string().c_str(), &file), 0);
    const std::string path = dir_.Write("one.txt", "0123456789");
    ASSERT_EQ(platform::OpenSearchFile(path.c_str(), &file), 1);
    EXPECT_EQ(file.size, 10u);
    // The view has to be requested as an offset and a length. Offset 10 in a file of 10 bytes,
    // tried further down, is already outside and is refused.
    ASSERT_EQ(platform::ShowSearchFile(&file, 0, 10), 1);
    EXPECT_EQ(file.viewOffset, 0u);
    ASSERT_EQ(file.viewSize, 10u);
    EXPECT_EQ(std::memcmp(file.view, "0123456789", 10), 0);
    EXPECT_EQ(platform::ShowSearchFile(&file, 10, 1), 0);  // past the end
    platform::CloseSearchFile(&file);
    EXPECT_EQ(file.view, nullptr);
}

TEST_F(LifecycleTest, NullRecordsGetAClearOutcome) {
    SearchRunTarget target = Target(dir_.Write("a.txt", "abc"));
    const SearchOptions options = Options("b");
    HitList hits{};
    // Null options act like an empty expression: the run reports a match without looking for
    // content.
    EXPECT_NE(InitSingleSearchRun(&target, nullptr, &hits), 0);  // no options: nothing to look for
    EXPECT_EQ(GetSearchStatus(), SEARCH_OK);
    EXPECT_EQ(RunSingleSearchRun(), 1);
    FreeHitList(&hits);
    // A missing target still prepares successfully, and only the run reports it, in the same way
    // as a file that does not exist.
    EXPECT_NE(InitSingleSearchRun(nullptr, &options, &hits), 0);  // no target: no file
    EXPECT_EQ(RunSingleSearchRun(), -1);
    EXPECT_EQ(GetSearchStatus(), SEARCH_ERR_FILE_NOT_FOUND);
    FreeHitList(&hits);
    // Without a record there is nowhere to put the hits, which is reported as a lack of memory.
    EXPECT_EQ(InitSingleSearchRun(&target, &options, nullptr), 0);
    EXPECT_EQ(GetSearchStatus(), SEARCH_ERR_NO_MEMORY);
    // With all bytes set to 'a' the path has no end within its field. Init still succeeds,
    // clearing the status left by the call above, and the run then ends with -1.
    std::memset(target.filePath, 'a', sizeof target.filePath);  // no terminator in the field
    EXPECT_NE(InitSingleSearchRun(&target, &options, &hits), 0);
    EXPECT_EQ(RunSingleSearchRun(), -1);
    FreeHitList(&hits);
}

TEST(Registrations, StoreThePairAndReturnTheProcedure) {
    // These addresses are mere markers to compare. No search runs in this test, so they are not
    // called.
    auto proc = reinterpret_cast<SetFileNameProc>(0x1000);
    EXPECT_EQ(SetSetFileNameProc(7, proc), proc);
    EXPECT_EQ(runState.registrations.setFileName.userData, 7u);
    // Registering null is accepted and removes the procedure again.
    EXPECT_EQ(SetSetFileNameProc(0, nullptr), nullptr);
    auto res = reinterpret_cast<SearchResProc>(0x2000);
    EXPECT_EQ(SetSearchResProc(1, res), res);
    auto progress = reinterpret_cast<SearchProgressProc>(0x3000);
    EXPECT_EQ(SetSearchProgressProc(2, progress), progress);
    auto dirName = reinterpret_cast<SetDirNameProc>(0x4000);
    EXPECT_EQ(SetSetDirNameProc(3, dirName), dirName);
    auto skip = reinterpret_cast<SkipFileProc>(0x5000);
    EXPECT_EQ(SetSkipFileProc(4, skip), skip);
    EXPECT_EQ(runState.registrations.skipFile.userData, 4u);
    // Registrations live in the global runState and outlast the test, so a later search in the
    // same process could otherwise call one of the marker addresses.
    SetSearchResProc(0, nullptr);
    SetSearchProgressProc(0, nullptr);
    SetSetDirNameProc(0, nullptr);
    SetSkipFileProc(0, nullptr);
}

}  // namespace
}  // namespace trawl
