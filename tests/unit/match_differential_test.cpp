// Every MatchProc against the plain reference search on many random small
// texts and terms, once with the reference finders and once with the fast
// twins under every vector path this CPU runs. This is what catches a wrong
// skip, a missed rejected candidate, a star rule applied in the wrong place,
// or a vector kernel that misreads a boundary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/run_state.h"
#include "match/fast/fused_literal.h"
#include "match/fast/literal_search.h"
#include "match/prepare.h"
#include "support/match_items.h"
#include "support/match_random.h"
#include "support/match_reference.h"

namespace trawl {
namespace {

using namespace trawl_test;

struct FinderMode {
    const char* name;
    bool fast;
    fast::SimdPath path;
};

// The reference finders, then the fast twins per vector path; a path the CPU
// lacks is left out.
std::vector<FinderMode> ModesOfThisCpu() {
    std::vector<FinderMode> modes{{"reference", false, fast::SimdPath::Auto}};
    const FinderMode fastModes[] = {{"fast scalar", true, fast::SimdPath::Scalar},
                                    {"fast sse2", true, fast::SimdPath::Sse2},
                                    {"fast avx2", true, fast::SimdPath::Avx2}};
    for (const FinderMode& mode : fastModes)
        if (fast::ForceSimdPath(mode.path)) modes.push_back(mode);
    fast::ForceSimdPath(fast::SimdPath::Auto);
    return modes;
}

// Restores the defaults however the test ends.
struct ModeGuard {
    ~ModeGuard() {
        SetFastPathsEnabled(true);
        fast::ForceSimdPath(fast::SimdPath::Auto);
    }
};

void UseMode(const FinderMode& mode) {
    SetFastPathsEnabled(mode.fast);
    ASSERT_TRUE(fast::ForceSimdPath(mode.path));
}

TEST(MatchDifferentialTest, EveryFinderAgreesWithThePlainSearch) {
    ModeGuard guard;
    const std::vector<FinderMode> modes = ModesOfThisCpu();
    Random random(20251223);
    CaseGenerator generate(random);
    constexpr int kItems = 6000;
    constexpr int kTextsPerItem = 6;
    for (int n = 0; n < kItems; ++n) {
        // Now and then a long pattern, so that the full comparison after the
        // vector filter runs over many bytes.
        ItemShape shape = generate.Item(random.OneIn(8) ? 40 : 5);
        const MatchFlags flags = generate.Flags(shape.type, shape.pattern.size());
        if (!flags.caseSensitive) {
            ItemRun tables(std::vector<ItemShape>{}, flags);  // the fold table the run will use
            CaseGenerator::FoldPatterns(shape, runState.tables.foldTable);
        }
        std::vector<std::string> texts;
        for (int t = 0; t < kTextsPerItem; ++t) {
            std::string text = generate.Text(24);
            // Filler of 0 to 520 bytes on each side moves every position
            // across all offsets within a vector and past the short-text path.
            if (!random.OneIn(3)) text = generate.Text(520) + text + generate.Text(520);
            texts.push_back(std::move(text));
        }
        std::vector<MatchOutcome> referenceOutcomes;
        for (const FinderMode& mode : modes) {
            UseMode(mode);
            ItemRun run(shape, flags);
            ASSERT_NE(run.item().matchProc, nullptr) << Describe(shape, flags);
            for (size_t t = 0; t < texts.size(); ++t) {
                const std::string& text = texts[t];
                const MatchOutcome outcome = run.Run(text);
                // The same text through windows of 1 to 70 bytes (most shorter
                // than a long pattern), or of a few KiB, at times aligned:
                // matches, rejected candidates, word tests and star pieces
                // cross window ends.
                run.UseWindows(random.OneIn(8) ? 4096 : 1 + random.Below(70), random.OneIn(3) ? 16 : 1);
                const MatchOutcome windowed = run.Run(text);
                run.UseWindows(0);
                ASSERT_EQ(windowed.hits, outcome.hits)
                    << mode.name << " in windows: " << Describe(shape, flags) << " text '" << Printable(text) << "'";
                ASSERT_EQ(windowed.result, outcome.result) << mode.name << " in windows: " << Describe(shape, flags);
                // A text of which only a prefix can be read (a file that shrank
                // after its size was taken) gives the hits of that prefix.
                if (random.OneIn(4) && !text.empty()) {
                    const std::string prefix = text.substr(0, random.Below(static_cast<uint32_t>(text.size())));
                    const MatchOutcome whole = run.Run(prefix);
                    run.UseWindows(1 + random.Below(70), 1, static_cast<int64_t>(prefix.size()));
                    const MatchOutcome shrunk = run.Run(text);
                    run.UseWindows(0);
                    ASSERT_EQ(shrunk.hits, whole.hits) << mode.name << " shrunk to " << prefix.size() << ": "
                                                       << Describe(shape, flags) << " text '" << Printable(text) << "'";
                    ASSERT_EQ(shrunk.result, whole.result);
                }
                if (!mode.fast) {
                    const reference::Hits expected = reference::Find(
                        shape, flags, runState.tables.foldTable, reinterpret_cast<const uint8_t*>(text.data()),
                        static_cast<int64_t>(text.size()));
                    ASSERT_EQ(outcome.hits, expected) << Describe(shape, flags) << " text '" << Printable(text) << "'";
                    ASSERT_EQ(outcome.result, expected.empty() ? 0 : 1) << Describe(shape, flags);
                    referenceOutcomes.push_back(outcome);
                } else {
                    ASSERT_EQ(outcome.hits, referenceOutcomes[t].hits)
                        << mode.name << ": " << Describe(shape, flags) << " text '" << Printable(text) << "'";
                    ASSERT_EQ(outcome.result, referenceOutcomes[t].result) << mode.name << ": " << Describe(shape, flags);
                }
            }
        }
    }
}

// Texts with hundreds of matches, overlapping ones and words side by side:
// the literal MatchProc takes the matches a batch at a time, and the batch
// ends must not lose, repeat or misjudge one (a pattern of one unit repeated
// in a text of that unit: every start is an occurrence).
TEST(MatchDifferentialTest, DenseMatchesAcrossBatches) {
    ModeGuard guard;
    const std::vector<FinderMode> modes = ModesOfThisCpu();
    Random random(31);
    const char* units[] = {"a", "ab", "a b", "int ", "aab", "-a"};
    for (int n = 0; n < 300; ++n) {
        const std::string unit = units[random.Below(6)];
        std::string text;
        const uint32_t repeats = 200 + random.Below(900);
        for (uint32_t i = 0; i < repeats; ++i) text += random.OneIn(40) ? std::string("x") : unit;
        std::string pattern = text.substr(random.Below(8), 1 + random.Below(4));
        MatchFlags flags;
        flags.wholeWords = random.OneIn(2);
        flags.caseSensitive = !random.OneIn(4);
        const ItemShape shape = MakePlainItem(pattern);
        for (const FinderMode& mode : modes) {
            UseMode(mode);
            ItemRun run(shape, flags);
            const MatchOutcome outcome = run.Run(text);
            const reference::Hits expected = reference::Find(shape, flags, runState.tables.foldTable,
                                                             reinterpret_cast<const uint8_t*>(text.data()),
                                                             static_cast<int64_t>(text.size()));
            ASSERT_EQ(outcome.hits, expected) << mode.name << ": " << Describe(shape, flags);
        }
    }
}

void CollectFusedHit(void* context, int32_t planIndex, size_t position) {
    static_cast<std::vector<std::vector<size_t>>*>(context)->at(static_cast<size_t>(planIndex)).push_back(position);
}

// The fused pass of several exact literals: for every member, exactly the
// starts in [from, examined) at which it matches, overlapping ones included,
// in increasing order; on a vector path it examines all but less than one
// vector of what it may.
TEST(MatchDifferentialTest, FusedLiteralsReportEveryMemberOccurrence) {
    ModeGuard guard;
    Random random(1223);
    CaseGenerator generate(random);
    for (const FinderMode& mode : ModesOfThisCpu()) {
        if (!mode.fast) continue;
        SCOPED_TRACE(mode.name);
        ASSERT_TRUE(fast::ForceSimdPath(mode.path));
        for (int n = 0; n < 1500; ++n) {
            std::string text = generate.Text(200);
            if (random.OneIn(2)) text = generate.Text(520) + text + generate.Text(520);
            const int32_t count = 2 + static_cast<int32_t>(random.Below(random.OneIn(4) ? 15 : 3));
            std::vector<std::string> patterns;
            std::vector<fast::LiteralPlan> plans(static_cast<size_t>(count));
            std::vector<const fast::LiteralPlan*> members;
            for (int32_t i = 0; i < count; ++i) {
                std::string pattern;
                const uint32_t length = 1 + random.Below(random.OneIn(8) ? 40 : 6);
                if (!text.empty() && !random.OneIn(4)) {
                    const size_t at = random.Below(static_cast<uint32_t>(text.size()));
                    pattern = text.substr(at, length);
                } else {
                    pattern = generate.Text(length);
                }
                if (pattern.empty()) pattern = "a";
                patterns.push_back(pattern);
                ASSERT_EQ(fast::BuildLiteralPlan(reinterpret_cast<const uint8_t*>(pattern.data()),
                                                 static_cast<int32_t>(pattern.size()), nullptr, &plans[i]), 1);
                members.push_back(&plans[i]);
            }
            fast::FusedLiteralPlan fused;
            ASSERT_EQ(fast::BuildFusedLiteralPlan(members.data(), count, &fused), 1);
            const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
            const int64_t size = static_cast<int64_t>(text.size());
            const int64_t from = random.Below(static_cast<uint32_t>(text.size() + 2));
            const int64_t until = from + random.Below(static_cast<uint32_t>(text.size() + 2));
            std::vector<std::vector<size_t>> found(static_cast<size_t>(count));
            const int64_t examined = fast::FindFused(fused, bytes, size, from, until, CollectFusedHit, &found);
            ASSERT_GE(examined, from);
            ASSERT_LE(examined, std::max(from, until));
            const int64_t starts = size - fused.longest + 1;
            if (mode.path == fast::SimdPath::Scalar) {
                ASSERT_EQ(examined, from);
            } else {
                ASSERT_GT(examined + 32, std::min(until, starts)) << "from " << from << " until " << until;
            }
            for (int32_t i = 0; i < count; ++i) {
                std::vector<size_t> expected;
                for (size_t p = static_cast<size_t>(from); p < static_cast<size_t>(examined); ++p)
                    if (text.compare(p, patterns[i].size(), patterns[i]) == 0) expected.push_back(p);
                ASSERT_EQ(found[i], expected) << "member " << i << " '" << Printable(patterns[i]) << "' in '"
                                              << Printable(text) << "'";
            }
        }
    }
}

// The differential run above proves nothing about the fast twins unless they
// are the ones that ran: every kind of item gets one.
TEST(MatchDifferentialTest, FastModesRunTheFastTwins) {
    ModeGuard guard;
    Random random(7);
    CaseGenerator generate(random);
    for (int n = 0; n < 200; ++n) {
        const ItemShape shape = generate.Item(5);
        const MatchFlags flags = generate.Flags(shape.type, shape.pattern.size());
        SetFastPathsEnabled(false);
        MatchProc reference = nullptr;
        {
            ItemRun run(shape, flags);
            reference = run.item().matchProc;
        }
        SetFastPathsEnabled(true);
        ItemRun run(shape, flags);
        bool hasByte = shape.type != TERM_STAR;
        for (const SegmentShape& segment : shape.segments) hasByte = hasByte || !segment.bytes.empty();
        if (hasByte) {
            ASSERT_NE(run.item().matchProc, reference) << Describe(shape, flags);
        }
    }
}

}  // namespace
}  // namespace trawl
