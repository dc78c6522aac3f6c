// The search API's member listing with the engine linked in, so that its
// allocations can be made to fail one after the other: each failure comes
// back as an error with nothing left in the temporary directory.
#include <gtest/gtest.h>

#include <string>

#include "api/run_state.h"
#include "archive/plugin.h"
#include "platform/fault_injection.h"
#include "support/plugin_bench.h"
#include "support/real_archives.h"
#include "trawl_search.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace trawl {
namespace {

TEST(MemberListingFaults, EveryFailedAllocationLeavesNothingBehind) {
    trawl_test::PluginBench bench;  // its own temporary directory
    void* const saved = runState.moduleHandle;
#if defined(_WIN32)
    runState.moduleHandle = GetModuleHandleA(nullptr);  // the real plug-ins are built beside the test
#else
    runState.moduleHandle = reinterpret_cast<void*>(&FindModuleDirectory);
#endif
    // A file-name procedure other tests registered through the ten exports
    // would be polled by these extractions too.
    const auto savedPoll = runState.registrations.setFileName;
    runState.registrations.setFileName = {};
    const std::string archive = trawl_test::FixturePath("deflated.zip");
    int failures = 0;
    for (int nth = 1; nth < 400; ++nth) {
        platform::fault::Reset();
        platform::fault::FailNth(platform::fault::Call::Allocate, nth);
        trawl_members* members = nullptr;
        trawl_error error{};
        const int32_t code = trawl_list_members(archive.c_str(), nullptr, TRAWL_NO_PASSWORD_PROMPT, &members, &error);
        const bool failed = platform::fault::CallsMade(platform::fault::Call::Allocate) >= nth;
        platform::fault::Reset();
        if (!failed) {
            ASSERT_EQ(code, TRAWL_OK) << error.message;
            EXPECT_EQ(trawl_members_count(members), 4u);
            trawl_members_free(members, 0);
            break;
        }
        ++failures;
        EXPECT_NE(code, TRAWL_OK) << nth;
        EXPECT_EQ(members, nullptr);
        EXPECT_TRUE(bench.TempEntries().empty()) << nth;
        trawl_members_free(members, 0);
    }
    EXPECT_GT(failures, 4);  // the list record, the entries and each name and path
    EXPECT_TRUE(bench.TempEntries().empty());
    runState.moduleHandle = saved;
    runState.registrations.setFileName = savedPoll;
}

// The status a run of the ten exports left (theirs until their next
// InitSingleSearchRun) neither stops a listing nor is changed by it.
TEST(MemberListingFaults, TheExportsStatusIsNeitherObeyedNorChanged) {
    trawl_test::PluginBench bench;
    void* const saved = runState.moduleHandle;
#if defined(_WIN32)
    runState.moduleHandle = GetModuleHandleA(nullptr);
#else
    runState.moduleHandle = reinterpret_cast<void*>(&FindModuleDirectory);
#endif
    runState.status = SEARCH_ERR_SYNTAX;
    trawl_members* members = nullptr;
    EXPECT_EQ(trawl_list_members(trawl_test::FixturePath("deflated.zip").c_str(), nullptr, TRAWL_NO_PASSWORD_PROMPT,
                                 &members, nullptr),
              TRAWL_OK);
    EXPECT_EQ(trawl_members_count(members), 4u);
    trawl_members_free(members, 0);
    EXPECT_EQ(runState.status, SEARCH_ERR_SYNTAX);
    EXPECT_TRUE(bench.TempEntries().empty());
    runState.status = SEARCH_OK;
    runState.moduleHandle = saved;
}

}  // namespace
}  // namespace trawl
