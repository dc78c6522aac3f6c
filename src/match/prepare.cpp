#include "match/prepare.h"

#include <atomic>

#include "match/elements.h"
#include "match/fold_table.h"
#include "match/match_procs.h"
#include "match/shift_table.h"

namespace trawl {
namespace {

static_assert(kMaxElements >= kPatternSize, "every pattern byte may be an element");

bool HasTablePattern(int32_t length) { return length >= 1 && length <= kPatternSize; }

template <typename Record>
void PreparePattern(Record& record) {
    if (!HasTablePattern(record.length)) return;
    switch (record.type) {
        case TERM_PLAIN:
            BuildShiftTable(record.pattern, record.length, record.shiftTable, &record.shiftGuard);
            break;
        case TERM_WILDCARD:
            ParseWildElements(record.pattern, record.length, &record.plan.elements);
            break;
        case TERM_ESCAPED:
            ParseEscapedElements(record.pattern, record.length, &record.plan.elements);
            break;
        default:
            break;
    }
}

// A star item gets no table of its own; each of its segments gets its own.
void PrepareItemTables(SearchItem& item) {
    if (item.type != TERM_STAR) {
        PreparePattern(item);
        return;
    }
    for (int32_t i = 0; item.segments != nullptr && i < item.segmentCount; ++i) PreparePattern(item.segments[i]);
}

struct SelectionRow {
    bool (*applies)(const SearchItem& item, const RunFlags& flags);
    MatchProc matchProc;
};

constexpr bool IsPlain(const SearchItem& item) { return item.type == TERM_PLAIN; }
constexpr bool Cased(const RunFlags& flags) { return flags.caseSensitive != 0; }

// Rows in order; the first whose condition holds decides.
constexpr SelectionRow kSelection[] = {
    {[](const SearchItem& i, const RunFlags& f) { return f.byteTerms != 0 && i.length == 1; }, MatchBinaryByte},
    {[](const SearchItem&, const RunFlags& f) { return f.byteTerms != 0; }, MatchBinary},
    {[](const SearchItem&, const RunFlags& f) { return f.utf16Text != 0; }, MatchExact},
    {[](const SearchItem& i, const RunFlags&) { return IsPlain(i) && i.length == 1; }, MatchByte},
    {[](const SearchItem& i, const RunFlags& f) { return Cased(f) && IsPlain(i); }, MatchExact},
    {[](const SearchItem& i, const RunFlags& f) { return Cased(f) && i.type == TERM_WILDCARD; }, MatchWild},
    {[](const SearchItem& i, const RunFlags& f) { return Cased(f) && i.type == TERM_ESCAPED; }, MatchEscaped},
    {[](const SearchItem& i, const RunFlags& f) { return Cased(f) && i.type == TERM_STAR; }, MatchStar},
    {[](const SearchItem& i, const RunFlags& f) { return !Cased(f) && IsPlain(i); }, MatchFolded},
    {[](const SearchItem& i, const RunFlags& f) { return !Cased(f) && i.type == TERM_WILDCARD; }, MatchWildFolded},
    {[](const SearchItem& i, const RunFlags& f) { return !Cased(f) && i.type == TERM_ESCAPED; }, MatchEscapedFolded},
    {[](const SearchItem& i, const RunFlags& f) { return !Cased(f) && i.type == TERM_STAR; }, MatchStarFolded},
};

std::atomic<bool> fastPathsEnabled{true};  // test hook: false keeps the reference MatchProcs

enum class FastPlanKind { Literal, Wildcard, Escaped, Segments };
enum class FastPlanCase { Exact, Folded, RunCase };

// The second step of the selection: a reference MatchProc with a fast twin,
// the plan the twin needs and the case that plan is built for (that of the
// reference's finders; MatchByte's follows the run's case).
struct FastTwin {
    MatchProc reference;
    MatchProc fast;
    FastPlanKind kind;
    FastPlanCase foldCase;
};

constexpr FastTwin kFastTwins[] = {
    {MatchBinaryByte, MatchLiteralFast, FastPlanKind::Literal, FastPlanCase::Exact},
    {MatchBinary, MatchLiteralFast, FastPlanKind::Literal, FastPlanCase::Exact},
    {MatchExact, MatchLiteralFast, FastPlanKind::Literal, FastPlanCase::Exact},
    {MatchByte, MatchByteFast, FastPlanKind::Literal, FastPlanCase::RunCase},
    {MatchFolded, MatchLiteralFast, FastPlanKind::Literal, FastPlanCase::Folded},
    {MatchWild, MatchElementsFast, FastPlanKind::Wildcard, FastPlanCase::Exact},
    {MatchWildFolded, MatchElementsFast, FastPlanKind::Wildcard, FastPlanCase::Folded},
    {MatchEscaped, MatchElementsFast, FastPlanKind::Escaped, FastPlanCase::Exact},
    {MatchEscapedFolded, MatchElementsFast, FastPlanKind::Escaped, FastPlanCase::Folded},
    {MatchStar, MatchStarFast, FastPlanKind::Segments, FastPlanCase::Exact},
    {MatchStarFolded, MatchStarFast, FastPlanKind::Segments, FastPlanCase::Folded},
};

// False when the pattern cannot have a plan (no byte, unknown type): the
// reference then stays, and finds what it finds for such a pattern.
bool BuildPatternPlan(const uint8_t* pattern, int32_t length, int32_t type, const uint8_t* foldTable,
                      FastPlans* plans) {
    switch (type) {
        case TERM_PLAIN:
            return fast::BuildLiteralPlan(pattern, length, foldTable, &plans->literal) == 1;
        case TERM_WILDCARD:
            return fast::BuildWildcardPlan(pattern, length, foldTable, &plans->wild) == 1;
        case TERM_ESCAPED:
            return fast::BuildEscapedPlan(pattern, length, foldTable, &plans->wild) == 1;
        default:
            return false;
    }
}

// Empty segments are skipped by the star finders and need no plan.
bool BuildSegmentPlans(SearchItem& item, const uint8_t* foldTable) {
    if (item.segments == nullptr || item.segmentCount < 1) return false;
    for (int32_t i = 0; i < item.segmentCount; ++i) {
        SearchSegment& segment = item.segments[i];
        if (segment.length <= 0) continue;
        if (!BuildPatternPlan(segment.pattern, segment.length, segment.type, foldTable, &segment.plan.fast))
            return false;
    }
    return true;
}

int32_t TypeOfKind(FastPlanKind kind) {
    if (kind == FastPlanKind::Wildcard) return TERM_WILDCARD;
    if (kind == FastPlanKind::Escaped) return TERM_ESCAPED;
    return TERM_PLAIN;
}

// A twin is taken only where the reference reads the item the way the twin
// does: a literal twin for TERM_PLAIN items (the UTF-16 and byte-term rows
// match any item as bytes, and the compiler makes those plain).
bool BuildFastPlans(SearchItem& item, const FastTwin& twin, const RunFlags& flags, const uint8_t* runFoldTable) {
    const bool folded = twin.foldCase == FastPlanCase::Folded ||
                        (twin.foldCase == FastPlanCase::RunCase && flags.caseSensitive == 0);
    const uint8_t* foldTable = folded ? runFoldTable : nullptr;
    if (twin.kind == FastPlanKind::Segments) return item.type == TERM_STAR && BuildSegmentPlans(item, foldTable);
    if (item.type != TypeOfKind(twin.kind)) return false;
    return BuildPatternPlan(item.pattern, item.length, item.type, foldTable, &item.plan.fast);
}

MatchProc SelectFastTwin(SearchItem& item, MatchProc reference, const RunFlags& flags, const uint8_t* foldTable) {
    for (const FastTwin& twin : kFastTwins)
        if (twin.reference == reference) return BuildFastPlans(item, twin, flags, foldTable) ? twin.fast : reference;
    return reference;
}

}  // namespace

void SetFastPathsEnabled(bool enabled) { fastPathsEnabled = enabled; }

MatchProc SelectMatchProc(const SearchItem& item, const RunFlags& flags) {
    for (const SelectionRow& row : kSelection)
        if (row.applies(item, flags)) return row.matchProc;
    return nullptr;
}

void PrepareMatchers(CompiledExpression& compiled, const RunFlags& flags, MatcherTables& tables) {
    BuildFoldTableInto(tables.foldTable, flags.oemText, flags.utf8Text);
    const bool fast = fastPathsEnabled.load(std::memory_order_relaxed);
    for (int32_t i = 0; compiled.items != nullptr && i < compiled.itemCount; ++i) {
        SearchItem& item = compiled.items[i];
        PrepareItemTables(item);
        item.matchProc = SelectMatchProc(item, flags);
        if (fast) item.matchProc = SelectFastTwin(item, item.matchProc, flags, tables.foldTable);
    }
}

}  // namespace trawl
