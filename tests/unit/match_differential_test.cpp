// Every MatchProc against the plain reference search on many random small
// texts and terms. This is what catches a wrong skip, a missed rejected
// candidate or a star rule applied in the wrong place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/run_state.h"
#include "support/match_items.h"
#include "support/match_random.h"
#include "support/match_reference.h"

namespace trawl {
namespace {

using namespace trawl_test;

TEST(MatchDifferentialTest, EveryFinderAgreesWithThePlainSearch) {
    Random random(20251223);
    CaseGenerator generate(random);
    constexpr int kItems = 12000;
    constexpr int kTextsPerItem = 6;
    for (int n = 0; n < kItems; ++n) {
        ItemSpec spec = generate.Item();
        const MatchFlags flags = generate.Flags(spec.type, spec.pattern.size());
        if (!flags.caseSensitive) {
            ItemRun tables(std::vector<ItemSpec>{}, flags);  // the fold table the run will use
            CaseGenerator::FoldPatterns(spec, runState.tables.foldTable);
        }
        ItemRun run(spec, flags);
        ASSERT_NE(run.item().matchProc, nullptr) << Describe(spec, flags);
        for (int t = 0; t < kTextsPerItem; ++t) {
            std::string text = generate.Text(24);
            if (random.OneIn(4)) {
                // Filler on both sides moves every position across many offsets.
                text = generate.Text(520) + text + generate.Text(520);
            }
            const MatchOutcome outcome = run.Run(text);
            const reference::Hits expected = reference::Find(
                spec, flags, runState.tables.foldTable, reinterpret_cast<const uint8_t*>(text.data()),
                static_cast<int64_t>(text.size()));
            ASSERT_EQ(outcome.hits, expected) << Describe(spec, flags) << " text '" << Printable(text) << "'";
            ASSERT_EQ(outcome.result, expected.empty() ? 0 : 1) << Describe(spec, flags);
        }
    }
}

}  // namespace
}  // namespace trawl
