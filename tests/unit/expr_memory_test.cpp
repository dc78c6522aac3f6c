// Allocation failures in the compiler: every allocation, failed in turn,
// leaves SEARCH_ERR_NO_MEMORY, a run that searches nothing, and nothing that DoneSearchRun
// does not release (LeakSanitizer checks the native build at exit).
#include "expr_fixture.h"

namespace trawl {
namespace {

struct MemoryCase {
    const char* expression;
    uint32_t flags;
    int allocations;  // copies, items, segment arrays, evaluation stack, hit array...
};

class CompileMemoryTest : public ExprTest, public ::testing::WithParamInterface<MemoryCase> {};

TEST_P(CompileMemoryTest, EveryAllocationFailureReportsNoMemory) {
    const MemoryCase& c = GetParam();
    int failing = 1;
    for (;; ++failing) {
        ASSERT_LE(failing, 64) << "the compile never succeeded";
        platform::fault::Reset();
        platform::fault::FailNth(platform::fault::Call::Allocate, failing);
        const int32_t status = Compile(c.expression, c.flags);
        if (status == SEARCH_OK) break;
        EXPECT_EQ(status, SEARCH_ERR_NO_MEMORY) << "allocation " << failing;
        EXPECT_EQ(RunSingleSearchRun(), SEARCH_ERR_NO_MEMORY);
        DoneSearchRun();
        EXPECT_EQ(Compiled().items, nullptr);
        EXPECT_EQ(Compiled().expressionText, nullptr);
    }
    // The run that succeeded made exactly the allocations that were failed
    // one by one before it.
    EXPECT_EQ(failing, c.allocations + 1);
    EXPECT_EQ(platform::fault::CallsMade(platform::fault::Call::Allocate), c.allocations);
}

const MemoryCase kMemoryCases[] = {
    {"abc", 0, 6},                        // 4 copies, item, hit array
    {"a*b", 0, 7},                        // ... and the segment array
    {"a OR b", 0, 9},                     // 4 copies, operand stack, items, evaluation stack, row links, hit array
    {"a*b OR c*d AND e", 0, 11},          // ... and two segment arrays
    {"NOT x*y", SEARCH_OPT_WHOLE_WORDS, 10},
};
INSTANTIATE_TEST_SUITE_P(All, CompileMemoryTest, ::testing::ValuesIn(kMemoryCases));

TEST_F(ExprTest, AFailedSegmentArrayKeepsTheStarPatternWithoutSegments) {
    platform::fault::FailNth(platform::fault::Call::Allocate, 6);  // after 4 copies and the item
    EXPECT_EQ(Compile("a*b"), SEARCH_ERR_NO_MEMORY);
    ASSERT_EQ(Compiled().itemCount, 1);
    EXPECT_EQ(Row(0).type, TERM_STAR);
    EXPECT_EQ(Pattern(Row(0)), "a*b");
    EXPECT_EQ(Row(0).segments, nullptr);
    EXPECT_EQ(Row(0).segmentCount, 0);
}

TEST_F(ExprTest, ASecondInitWithoutDoneReleasesThePreviousRun) {
    // Each Init releases what the previous one compiled; the final Done (in
    // TearDown) releases the last run once. LeakSanitizer and the double-free
    // check of AddressSanitizer watch both.
    for (const char* expression : {"a*b OR c*d", "x*y", "(a OR b) NOT c*d", "plain"}) {
        ASSERT_EQ(Compile(expression), SEARCH_OK) << expression;
        FreeHitList(&hits_);
    }
    EXPECT_EQ(Compiled().itemCount, 1);
    DoneSearchRun();
    EXPECT_EQ(Compiled().items, nullptr);
    EXPECT_EQ(Compiled().evaluationStack, nullptr);
}

}  // namespace
}  // namespace trawl
