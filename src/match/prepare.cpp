#include "match/prepare.h"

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

}  // namespace

MatchProc SelectMatchProc(const SearchItem& item, const RunFlags& flags) {
    for (const SelectionRow& row : kSelection)
        if (row.applies(item, flags)) return row.matchProc;
    return nullptr;
}

void PrepareMatchers() {
    BuildFoldTable();
    CompiledExpression& compiled = runState.compiled;
    for (int32_t i = 0; compiled.items != nullptr && i < compiled.itemCount; ++i) {
        SearchItem& item = compiled.items[i];
        PrepareItemTables(item);
        item.matchProc = SelectMatchProc(item, runState.flags);
    }
}

}  // namespace trawl
