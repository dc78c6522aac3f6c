// The single pass over the file for the items of a boolean expression: after
// PrescanItems, running the items' MatchProcs in order must append exactly the
// hits, and return exactly the results, that their own scans give, whatever
// the chunk size (small chunks put chunk ends inside matches, rejected
// whole-word candidates and the bytes a whole-word test reads).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/hit_list.h"
#include "api/run_state.h"
#include "match/fast/literal_search.h"
#include "match/match_procs.h"
#include "match/prescan.h"
#include "platform/fault_injection.h"
#include "support/match_items.h"
#include "support/match_random.h"

namespace trawl {
namespace {

using namespace trawl_test;

struct Evaluation {
    std::vector<int> results;  // each item's MatchProc result, in item order
    std::vector<HitPair> hits;  // the one hit list all items append to
    int ready = 0;              // items the prescan had scanned
    int prescanAllocations = 0;
};

// Runs every item's MatchProc in item order into one hit list, as the
// evaluation does, after a prescan with `chunk` bytes when chunk > 0, whose
// `failAllocation`th allocation fails (0: none); with `window` > 0 the text is
// shown through windows of that size, to the prescan and the MatchProcs.
Evaluation Evaluate(ItemRun& run, size_t itemCount, const std::string& text, int64_t chunk, int failAllocation = 0,
                    int64_t window = 0) {
    Evaluation evaluation;
    std::vector<uint8_t> bytes(text.begin(), text.end());
    HitList list;
    if (!AllocateHitList(&list)) return evaluation;
    runState.current.currentHitList = &list;
    const auto size = static_cast<uint32_t>(bytes.size());
    run.UseWindows(window);
    if (chunk > 0) {
        platform::fault::Reset();
        platform::fault::FailNth(platform::fault::Call::Allocate, failAllocation);
        run.Prescan(bytes.data(), size, chunk);
        evaluation.prescanAllocations = platform::fault::CallsMade(platform::fault::Call::Allocate);
        platform::fault::Reset();
    }
    for (size_t i = 0; i < itemCount; ++i) evaluation.ready += run.scan(i).prescan.ready;
    for (size_t i = 0; i < itemCount; ++i) evaluation.results.push_back(run.RunInto(bytes.data(), size, i));
    run.ReleasePrescan();
    for (int32_t i = 0; i < list.count; ++i) evaluation.hits.push_back({list.hits[i].offset, list.hits[i].span});
    runState.current.currentHitList = nullptr;
    FreeHitList(&list);
    return evaluation;
}

bool TakesPart(const SearchItem& item) {
    return item.matchProc == MatchLiteralFast || item.matchProc == MatchByteFast ||
           item.matchProc == MatchElementsFast;
}

TEST(PrescanTest, ItemsRecordWhatTheirOwnScansFind) {
    Random random(4242);
    CaseGenerator generate(random);
    for (int n = 0; n < 1500; ++n) {
        const MatchFlags flags = generate.Flags(TERM_WILDCARD, 1);  // never byte or UTF-16 terms
        std::vector<ItemShape> shapes;
        const uint32_t count = 1 + random.Below(4);
        for (uint32_t i = 0; i < count; ++i) shapes.push_back(generate.Item(random.OneIn(4) ? 12 : 3));
        if (!flags.caseSensitive) {
            ItemRun tables(std::vector<ItemShape>{}, flags);
            for (ItemShape& shape : shapes) CaseGenerator::FoldPatterns(shape, runState.tables.foldTable);
        }
        ItemRun run(shapes, flags);
        int takingPart = 0;
        for (size_t i = 0; i < shapes.size(); ++i) takingPart += TakesPart(run.item(i)) ? 1 : 0;
        std::string text = generate.Text(300);
        if (random.OneIn(3)) text = generate.Text(520) + text + generate.Text(520);
        const Evaluation alone = Evaluate(run, shapes.size(), text, 0);
        const int64_t chunk = random.OneIn(4) ? kPrescanChunk : 1 + random.Below(70);
        const Evaluation prescanned = Evaluate(run, shapes.size(), text, chunk);
        ASSERT_EQ(prescanned.hits, alone.hits) << "chunk " << chunk << " text '" << Printable(text) << "'";
        ASSERT_EQ(prescanned.results, alone.results) << "chunk " << chunk;
        // Two or more items take turns; a single one scans on its own.
        ASSERT_EQ(prescanned.ready, takingPart >= 2 ? takingPart : 0);
        // Through windows of 1 to 90 bytes, shorter than some items.
        const int64_t window = 1 + random.Below(90);
        const Evaluation windowed = Evaluate(run, shapes.size(), text, chunk, 0, window);
        ASSERT_EQ(windowed.hits, alone.hits) << "window " << window << " chunk " << chunk << " text '" << Printable(text) << "'";
        ASSERT_EQ(windowed.results, alone.results) << "window " << window;
        ASSERT_EQ(windowed.ready, prescanned.ready);
    }
}

// Exact plain items share one fused pass (with wildcard items scanning
// beside it): long texts so that it covers many vectors, more items than
// the pass takes at once, every vector path, and chunk ends anywhere.
TEST(PrescanTest, FusedLiteralItemsRecordWhatTheirOwnScansFind) {
    struct PathGuard {
        ~PathGuard() { fast::ForceSimdPath(fast::SimdPath::Auto); }
    } guard;
    Random random(1224);
    CaseGenerator generate(random);
    for (const fast::SimdPath path : {fast::SimdPath::Scalar, fast::SimdPath::Sse2, fast::SimdPath::Avx2}) {
        if (!fast::ForceSimdPath(path)) continue;
        for (int n = 0; n < 300; ++n) {
            MatchFlags flags;
            flags.wholeWords = random.OneIn(3);
            std::string text = generate.Text(2000);
            const uint32_t count = 2 + random.Below(random.OneIn(5) ? 18 : 4);
            std::vector<ItemShape> shapes;
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t length = 1 + random.Below(5);
                const uint32_t room = text.size() > length ? static_cast<uint32_t>(text.size() - length) : 0;
                std::string pattern = room > 0 && !random.OneIn(5) ? text.substr(random.Below(room), length)
                                                                   : generate.Text(length);
                if (pattern.empty()) pattern = "a";
                shapes.push_back(random.OneIn(6) ? MakeWildItem(pattern + "?") : MakePlainItem(pattern));
            }
            ItemRun run(shapes, flags);
            const Evaluation alone = Evaluate(run, shapes.size(), text, 0);
            const int64_t chunk = random.OneIn(3) ? kPrescanChunk : 1 + random.Below(300);
            const Evaluation prescanned = Evaluate(run, shapes.size(), text, chunk);
            ASSERT_EQ(prescanned.hits, alone.hits) << "chunk " << chunk << " text '" << Printable(text) << "'";
            ASSERT_EQ(prescanned.results, alone.results) << "chunk " << chunk;
            ASSERT_GE(prescanned.ready, 2);
            const int64_t window = random.OneIn(2) ? 1 + random.Below(40) : 64 + random.Below(700);
            const Evaluation windowed = Evaluate(run, shapes.size(), text, chunk, 0, window);
            ASSERT_EQ(windowed.hits, alone.hits) << "window " << window << " chunk " << chunk;
            ASSERT_EQ(windowed.results, alone.results) << "window " << window;
        }
    }
}

// A match block that cannot be had leaves that item to scan on its own: the
// hits stay the same, and nothing is leaked (the unit tests run under ASan).
TEST(PrescanTest, AnItemWhoseMatchesCannotBeKeptScansOnItsOwn) {
    ItemRun run({MakePlainItem("ab"), MakeWildItem("b?"), MakePlainItem("a")}, MatchFlags{});
    std::string text;
    for (int i = 0; i < 700; ++i) text += "xab-abb ";
    const Evaluation alone = Evaluate(run, 3, text, 0);
    ASSERT_GT(alone.hits.size(), 2000u);
    for (int nth = 1; nth <= 12; ++nth) {
        const Evaluation prescanned = Evaluate(run, 3, text, 100, nth);
        ASSERT_GE(prescanned.prescanAllocations, nth);  // the failure did happen inside the prescan
        ASSERT_LT(prescanned.ready, 3) << "allocation " << nth;
        ASSERT_EQ(prescanned.hits, alone.hits) << "allocation " << nth;
        ASSERT_EQ(prescanned.results, alone.results) << "allocation " << nth;
    }
}

}  // namespace
}  // namespace trawl
