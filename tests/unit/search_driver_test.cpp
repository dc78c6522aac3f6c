// The search driver with stand-in MatchProcs: which item runs, what it sees,
// and how its result becomes the run's result.
#include <gtest/gtest.h>

#include <cstring>

#include "api/run_state.h"
#include "api/search_driver.h"
#include "support/temp_files.h"

namespace trawl {
namespace {

// What the latest RecordingMatchProc call was given. SetUp clears it, so a null item afterwards
// means that no match procedure ran.
struct Seen {
    uint32_t size;
    bool textVisible;
    const SearchItem* item;
} seen;
// The result RecordingMatchProc returns. SetUp does not reset it, so a test whose outcome depends
// on it must set it before searching.
int foundResult = 0;

int RecordingMatchProc(ScanContext& context, const SearchItem& item) {
    seen.size = context.findData.nFileSizeLow;
    TextSource* source = context.source;
    // The order matters: the window is read only once ReachText has made byte 0 available. Files
    // searched here therefore begin with 'x'.
    seen.textVisible = source != nullptr && ReachText(*source, 0, 1) && source->window.base[0] == 'x';
    seen.item = &item;
    return foundResult;
}

class SearchDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Zeroing leaves both items with length 0, which the driver treats as empty; a test brings
        // one into play by giving it a length.
        std::memset(items_, 0, sizeof items_);
        saved_ = runState.compiled;
        runState.compiled = CompiledExpression{};
        runState.compiled.items = items_;
        runState.compiled.itemCount = 2;
        runState.compiled.itemCapacity = 2;
        runState.modes.booleanMode = 0;
        for (SearchItem& item : items_) item.matchProc = RecordingMatchProc;
        seen = Seen{};
    }
    // runState outlives the fixture while items_ does not, so the saved expression must go back
    // before the array is destroyed.
    void TearDown() override { runState.compiled = saved_; }

    platform::FileEntry EntryOf(const std::string& path) {
        platform::FileEntry entry;
        // EXPECT rather than ASSERT, since a fatal assertion returns without a value and cannot be
        // used in a function that returns an entry.
        EXPECT_EQ(platform::FindFileEntry(path.c_str(), &entry), 1);
        return entry;
    }

    SearchItem items_[2];
    CompiledExpression saved_;
    platform::SearchFile unopened_{};  // the driver opens the file itself
    trawl_test::ScratchDir dir_;
};

TEST_F(SearchDriverTest, ScanLengthIsCutToTheFileSize) {
    const std::string file = dir_.Write("f.txt", "x123456789");
    platform::FileEntry entry = EntryOf(file);
    entry.nFileSizeLow = 100000;  // as if the file shrank after its entry was read
    items_[0].length = 1;
    foundResult = 1;
    EXPECT_EQ(SearchFileAt(file.c_str(), &entry, &unopened_), 1);
    // The file holds 10 bytes, so the procedure must see 10 and not the 100000 claimed by the
    // entry.
    EXPECT_EQ(seen.size, 10u);
    EXPECT_TRUE(seen.textVisible);
    EXPECT_EQ(runState.current.currentHitList, nullptr);
}

TEST_F(SearchDriverTest, SingleItemResultAndNotPrefix) {
    const std::string file = dir_.Write("f.txt", "xyz");
    const platform::FileEntry entry = EntryOf(file);
    items_[0].length = 2;
    struct Case {
        // Only '-' inverts: found 1 gives 0 and found 0 gives 1. With 0, '+' or '|' the
        // procedure's result comes back as it is.
        int prefix, found, result;
    } cases[] = {{0, 1, 1}, {0, 0, 0}, {'+', 1, 1}, {'|', 0, 0}, {'-', 1, 0}, {'-', 0, 1}};
    for (const Case& c : cases) {
        items_[0].prefixOperator = c.prefix;
        foundResult = c.found;
        EXPECT_EQ(SearchFileAt(file.c_str(), &entry, &unopened_), c.result) << c.prefix << c.found;
        EXPECT_EQ(seen.item, &items_[0]);
    }
}

TEST_F(SearchDriverTest, OnlyNonEmptyItemOfTwoIsSearched) {
    const std::string file = dir_.Write("f.txt", "xyz");
    const platform::FileEntry entry = EntryOf(file);
    items_[0].length = 0;  // as for `a AND ""`: row 0 is the empty operand
    items_[1].length = 1;
    items_[1].prefixOperator = '-';
    foundResult = 1;
    // The procedure reports 1 and the '-' of row 1 turns it into 0; had row 0's empty prefix been
    // used, the result would be 1.
    EXPECT_EQ(SearchFileAt(file.c_str(), &entry, &unopened_), 0);  // row 1's own NOT applies
    EXPECT_EQ(seen.item, &items_[1]);
}

TEST_F(SearchDriverTest, UnmappableFileIsNoMatchEvenForNot) {
    const std::string file = dir_.Write("empty.txt", "");
    const platform::FileEntry entry = EntryOf(file);
    items_[0].length = 1;
    // With '-', a procedure result of 0 would become 1, so the 0 expected below shows that a file
    // without a view skips the inversion as well.
    items_[0].prefixOperator = '-';
    EXPECT_EQ(SearchFileAt(file.c_str(), &entry, &unopened_), 0);
    EXPECT_EQ(seen.item, nullptr);  // nothing ran
}

}  // namespace
}  // namespace trawl
