#include "match/fast/wild_filter.h"

#include "match/fast/rare_bytes.h"

namespace trawl::fast {
namespace {

constexpr uint8_t kQuote = 0x22;
constexpr uint8_t kQuestionMark = 0x3F;

void SetLiteral(WildPlan* plan, int32_t index, uint8_t byte) {
    plan->bytes[index] = byte;
    plan->masks[index] = 0xFF;
}

void SetAnyByte(WildPlan* plan, int32_t index) {
    plan->bytes[index] = 0;
    plan->masks[index] = 0;
}

// How rare the filter bytes of a run are: the weights of the positions its
// plan filters on (lower is rarer).
uint64_t RunWeight(const uint8_t* bytes, int32_t length, const uint8_t* foldTable) {
    if (length == 1) return PositionWeight(bytes[0], foldTable);
    const RareOffsets rare = ChooseRareOffsets(bytes, length, foldTable);
    if (rare.weight1 == kUnusableWeight) return kUnusableWeight;
    return rare.weight1 + rare.weight2;
}

// Chooses the longest run of literal elements (ties: the rarest, then the
// leftmost) and builds its literal plan.
void ChooseRun(WildPlan* plan) {
    int32_t bestStart = 0, bestLength = 0;
    uint64_t bestWeight = kUnusableWeight;
    int32_t j = 0;
    while (j < plan->elementCount) {
        if (plan->masks[j] == 0) {
            ++j;
            continue;
        }
        const int32_t start = j;
        while (j < plan->elementCount && plan->masks[j] != 0) ++j;
        const int32_t length = j - start;
        if (length < bestLength) continue;
        const uint64_t weight = RunWeight(plan->bytes + start, length, plan->foldTable);
        if (length > bestLength || weight < bestWeight) {
            bestStart = start, bestLength = length, bestWeight = weight;
        }
    }
    plan->runStart = bestStart;
    plan->runLength = bestLength;
    if (bestLength > 0) BuildLiteralPlan(plan->bytes + bestStart, bestLength, plan->foldTable, &plan->run);
}

// Elements outside the run, at the start W, within bounds checked by the caller.
template <bool kFolded>
bool RestMatches(const WildPlan& plan, const uint8_t* at) {
    const uint8_t* fold = plan.foldTable;
    auto matches = [&](int32_t j) {
        const uint8_t byte = kFolded ? fold[at[j]] : at[j];
        return (byte & plan.masks[j]) == plan.bytes[j];
    };
    for (int32_t j = 0; j < plan.runStart; ++j) {
        if (!matches(j)) return false;
    }
    for (int32_t j = plan.runStart + plan.runLength; j < plan.elementCount; ++j) {
        if (!matches(j)) return false;
    }
    return true;
}

template <bool kFolded>
int64_t FindWithRun(const WildPlan& plan, const uint8_t* text, int64_t limit, int64_t from) {
    // The run at q implies the start q - runStart; the elements after the run
    // need `after` more bytes, so the run must end by limit - after.
    const int64_t after = plan.elementCount - plan.runStart - plan.runLength;
    const int64_t runLimit = limit - after;
    int64_t q = from + plan.runStart;
    for (;;) {
        q = FindLiteral(plan.run, text, runLimit, q);
        if (q < 0) return -1;
        const int64_t start = q - plan.runStart;
        if (RestMatches<kFolded>(plan, text + start)) return start;
        ++q;
    }
}

}  // namespace

int BuildWildcardPlan(const uint8_t* pattern, int32_t length, const uint8_t* foldTable,
                      WildPlan* plan) {
    if (length < 1 || length > kMaxWildElements) return 0;
    *plan = WildPlan{};
    plan->foldTable = foldTable;
    plan->elementCount = length;
    for (int32_t j = 0; j < length; ++j) {
        if (pattern[j] == kQuestionMark) {
            SetAnyByte(plan, j);
        } else {
            SetLiteral(plan, j, pattern[j]);
        }
    }
    ChooseRun(plan);
    return 1;
}

int BuildEscapedPlan(const uint8_t* pattern, int32_t length, const uint8_t* foldTable,
                     WildPlan* plan) {
    if (length < 1 || length > kMaxWildElements) return 0;
    auto isEscape = [pattern](int32_t at) {
        return at >= 2 && pattern[at] == kQuote && pattern[at - 1] == kQuestionMark &&
               pattern[at - 2] == kQuote;
    };
    // The parse runs from the end, so count the elements first to know where
    // the last one goes.
    int32_t count = 0;
    for (int32_t at = length - 1; at >= 0; at -= isEscape(at) ? 3 : 1) ++count;
    *plan = WildPlan{};
    plan->foldTable = foldTable;
    plan->elementCount = count;
    int32_t index = count - 1;
    for (int32_t at = length - 1; at >= 0; --index) {
        if (isEscape(at)) {
            SetLiteral(plan, index, kQuestionMark);
            at -= 3;
        } else {
            if (pattern[at] == kQuestionMark) {
                SetAnyByte(plan, index);
            } else {
                SetLiteral(plan, index, pattern[at]);
            }
            at -= 1;
        }
    }
    ChooseRun(plan);
    return 1;
}

int64_t FindWildCandidate(const WildPlan& plan, const uint8_t* text, int64_t limit, int64_t from) {
    if (from < 0) from = 0;
    if (limit < plan.elementCount || from > limit - plan.elementCount) return -1;
    if (plan.runLength == 0) return from;  // only any-byte elements: every start matches
    return plan.foldTable != nullptr ? FindWithRun<true>(plan, text, limit, from)
                                     : FindWithRun<false>(plan, text, limit, from);
}

}  // namespace trawl::fast
