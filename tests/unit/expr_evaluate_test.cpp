// The boolean evaluation: run order, values and hits, with recording
// MatchProcs installed in the compiled items, over a real file.
#include <string>
#include <vector>

#include "api/hit_list.h"
#include "api/search_driver.h"
#include "expr/evaluate.h"
#include "expr_fixture.h"
#include "support/temp_files.h"

namespace trawl {
namespace {

// What the recording MatchProc sees: the terms present in the "file" and the
// order in which the items ran.
std::string present;
std::string runOrder;

// Stands in for a finder: records its item's one-letter term and, when the
// term is present, appends one hit at the letter's index.
int RecordingMatch(ScanContext& context, const SearchItem& item) {
    EXPECT_EQ(item.length, 1);
    if (runState.modes.booleanMode) {
        EXPECT_EQ(context.itemScans[RowOf(context, item)].evaluated, 1);
    }
    const char term = static_cast<char>(item.pattern[0]);
    runOrder.push_back(term);
    if (present.find(term) == std::string::npos) return 0;
    EXPECT_EQ(AppendHit(term - 'a', 0), 1);
    return 1;
}

class EvaluateTest : public ExprTest {
protected:
    // Compiles `expression` for a real file, installs the recording MatchProc
    // in every item and runs the search.
    int32_t Run(const char* expression, const std::string& terms) {
        present = terms;
        runOrder.clear();
        EXPECT_EQ(Compile(expression, 0, file_), SEARCH_OK) << expression;
        for (int32_t row = 0; row < Compiled().itemCount; ++row) runState.compiled.items[row].matchProc = RecordingMatch;
        return RunSingleSearchRun();
    }
    std::string HitLetters() const {
        std::string letters;
        for (int32_t i = 0; i < hits_.count; ++i) letters.push_back(static_cast<char>('a' + hits_.hits[i].offset));
        return letters;
    }

    trawl_test::ScratchDir dir_;
    std::string file_ = dir_.Write("text.txt", "some text to search");
};

struct EvaluationCase {
    const char* expression;
    const char* present;  // terms that occur in the file
    int32_t value;
    const char* order;  // the order in which the items run
};

class EvaluationTableTest : public EvaluateTest, public ::testing::WithParamInterface<EvaluationCase> {};

TEST_P(EvaluationTableTest, RunsItemsInParseOrderAndRecordsTheirHits) {
    const EvaluationCase& c = GetParam();
    EXPECT_EQ(Run(c.expression, c.present), c.value);
    EXPECT_EQ(runOrder, c.order);
    // Every item runs once; its hits follow one another in run order.
    std::string expectedHits;
    for (char term : runOrder)
        if (std::string(c.present).find(term) != std::string::npos) expectedHits.push_back(term);
    EXPECT_EQ(HitLetters(), expectedHits);
    EXPECT_EQ(GetSearchStatus(), SEARCH_OK);
}

const EvaluationCase kRunOrder[] = {
    {"a AND b OR c", "", 0, "abc"},
    {"a OR b AND c", "abc", 1, "bca"},
    {"a OR (b AND c)", "abc", 1, "bca"},
    {"(a OR b) AND c", "abc", 1, "abc"},
    {"a AND (b)", "ab", 1, "ab"},
    {"a AND (b)", "a", 0, "ab"},
    {"a AND b", "a", 0, "ab"},
    {"a OR b", "a", 1, "ab"},  // no short-circuit
};
INSTANTIATE_TEST_SUITE_P(RunOrder, EvaluationTableTest, ::testing::ValuesIn(kRunOrder));

const EvaluationCase kValues[] = {
    {"a NOT b", "ab", 0, "ab"},  // 0, and the hits of both stay
    {"a NOT b", "a", 1, "ab"},
    {"a AND NOT b", "ab", 0, "ab"},
    {"a AND NOT b", "a", 1, "ab"},
    {"a - b", "ab", 0, "ab"},
    {"a - b", "a", 1, "ab"},
    {"a OR NOT b", "", 1, "ab"},
    {"NOT a OR b", "a", 0, "ab"},
    {"a NOT (b OR c)", "a", 1, "bca"},
    {"a NOT (b OR c)", "ac", 0, "bca"},
    {"(a OR b) NOT (c OR d)", "b", 1, "abcd"},
    {"(a OR b) NOT (c OR d)", "ad", 0, "abcd"},
    {"(a OR b) NOT (c OR d)", "", 0, "abcd"},
    {"a - b - c", "ac", 0, "abc"},  // (a - b) - c
    {"a - b + c", "ac", 1, "abc"},  // (a - b) + c
    {"a and b", "ab", 1, "ab"},
    {"a UND b", "a", 0, "ab"},
    {"a + b", "ab", 1, "ab"},
    {"a oder b", "b", 1, "ab"},
    {"a | b", "", 0, "ab"},
    {"a nicht b", "ab", 0, "ab"},
    {"x NOTE", "x", 1, "xe"},  // x AND NOT e
    {"a OR (-b)", "", 1, "ab"},
    {"a OR a", "a", 1, "aa"},  // a repeated operand is two items: its hits are recorded twice
    {"a AND b AND c AND d", "abcd", 1, "abcd"},
    {"a OR b OR c OR d", "d", 1, "abcd"},
};
INSTANTIATE_TEST_SUITE_P(Values, EvaluationTableTest, ::testing::ValuesIn(kValues));

// One operand: the driver's single-item branch runs it, with its prefix.
const EvaluationCase kSingleItem[] = {
    {"NOT a", "a", 0, "a"},
    {"NOT a", "", 1, "a"},
    {"a AND \"\"", "a", 1, "a"},  // the non-empty item is searched
    {"\"\" OR a", "", 0, "a"},
};
INSTANTIATE_TEST_SUITE_P(SingleItem, EvaluationTableTest, ::testing::ValuesIn(kSingleItem));

TEST_F(EvaluateTest, ASecondRunEvaluatesAgainAndAppendsTheSameHits) {
    EXPECT_EQ(Run("a OR b AND c", "abc"), 1);
    EXPECT_EQ(RunSingleSearchRun(), 1);
    EXPECT_EQ(runOrder, "bcabca");
    EXPECT_EQ(HitLetters(), "bcabca");
}

TEST_F(EvaluateTest, AnItemWithoutAMatchProcFindsNothing) {
    present = "ab";
    ASSERT_EQ(Compile("a AND NOT b", 0, file_), SEARCH_OK);
    for (int32_t row = 0; row < Compiled().itemCount; ++row) runState.compiled.items[row].matchProc = nullptr;
    EXPECT_EQ(RunSingleSearchRun(), 0);  // a is "not found", NOT b holds
    SearchItem item{};
    item.prefixOperator = '-';
    ItemScan scan{};
    CompiledExpression one{};
    one.items = &item;
    one.itemCount = 1;
    ScanContext context = RunScanContext();
    context.compiled = &one;
    context.itemScans = &scan;
    EXPECT_EQ(RunItem(context, item), 1);
    EXPECT_EQ(scan.evaluated, 1);
}

TEST_F(EvaluateTest, AnEvaluationThatCannotBindItsOperandsFailsWithoutTouchingTheStack) {
    // Items whose positions no operand reaches: the parse fails cleanly.
    EXPECT_EQ(Run("a OR b AND c", "abc"), 1);
    for (int32_t row = 0; row < Compiled().itemCount; ++row) runState.compiled.items[row].operandPosition = 1000;
    runOrder.clear();
    EXPECT_EQ(RunSingleSearchRun(), 0);
    EXPECT_EQ(runOrder, "");
    EXPECT_EQ(GetSearchStatus(), SEARCH_OK);
}

TEST_F(EvaluateTest, EvaluateExpressionReportsTheValueDirectly) {
    ASSERT_EQ(Run("a AND b", "ab"), 1);
    ScanContext context = RunScanContext();
    for (int32_t row = 0; row < Compiled().itemCount; ++row) context.itemScans[row].evaluated = 0;
    for (int32_t i = 0; i < Compiled().itemCapacity; ++i) context.evaluationStack[i] = EvaluationSlot{};
    present = "a";
    int32_t value = -1;
    EXPECT_EQ(EvaluateExpression(context, &value), 1);
    EXPECT_EQ(value, 0);
}

}  // namespace
}  // namespace trawl
