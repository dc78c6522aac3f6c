// Wildcard and escape patterns: the element parse and FindWild, FindEscaped
// and their folded twins. Both kinds are matched as elements; they differ only
// in the parse, which makes an escape term's window k = length - 2e bytes.
#include <algorithm>

#include "match/elements.h"
#include "match/finders.h"
#include "match/fold_policy.h"
#include "match/whole_word.h"

namespace trawl {
namespace {

constexpr uint8_t kQuote = 0x22;
constexpr uint8_t kQuestionMark = 0x3F;

void SetElement(ElementPlan* plan, int32_t index, uint8_t value, uint8_t mask) {
    plan->value[index] = value;
    plan->mask[index] = mask;
}

// Tries every start W in [start, lastWindow]; lastWindow = limit - k keeps the
// window [W, W + k - 1] below the limit. Each window is compared from its last
// element down and abandoned at the first mismatch.
template <class Fold>
Position FindElementsWith(ScanState& scan, Position start) {
    const Fold fold(scan);
    const ElementPlan* plan = scan.scanElements;
    if (plan == nullptr || plan->count < 1 || start < 0) return kNoMatch;
    const uint8_t* text = scan.text;
    const uint8_t* value = plan->value;
    const uint8_t* mask = plan->mask;
    const Position k = plan->count;
    const Position last = scan.lastWindow;
    for (Position w = start; w <= last; ++w) {
        Position j = k - 1;
        while (j >= 0 && (fold(text[w + j]) & mask[j]) == value[j]) --j;
        if (j < 0 && AcceptsWholeWord(scan, w, w + k - 1)) {
            scan.matchStart = w;
            return w + k - 1;
        }
    }
    return kNoMatch;
}

}  // namespace

void ParseWildElements(const uint8_t* pattern, int32_t length, ElementPlan* plan) {
    const int32_t count = std::clamp(length, 0, kMaxElements);
    for (int32_t i = 0; i < count; ++i) {
        if (pattern[i] == kQuestionMark)
            SetElement(plan, i, 0, 0);
        else
            SetElement(plan, i, pattern[i], 0xFF);
    }
    plan->count = count;
}

void ParseEscapedElements(const uint8_t* pattern, int32_t length, ElementPlan* plan) {
    // Elements are found last first; they are written from the back of the
    // arrays and moved to the front afterwards.
    int32_t back = kMaxElements;
    for (int32_t i = std::min(length, kMaxElements) - 1; i >= 0; --i) {
        --back;
        if (pattern[i] == kQuote && i >= 2 && pattern[i - 1] == kQuestionMark && pattern[i - 2] == kQuote) {
            SetElement(plan, back, kQuestionMark, 0xFF);
            i -= 2;
        } else if (pattern[i] == kQuestionMark) {
            SetElement(plan, back, 0, 0);
        } else {
            SetElement(plan, back, pattern[i], 0xFF);
        }
    }
    const int32_t count = kMaxElements - back;
    std::copy(plan->value + back, plan->value + kMaxElements, plan->value);
    std::copy(plan->mask + back, plan->mask + kMaxElements, plan->mask);
    plan->count = count;
}

Position FindWild(ScanState& scan, Position start) { return FindElementsWith<ExactBytes>(scan, start); }
Position FindWildFolded(ScanState& scan, Position start) { return FindElementsWith<FoldedBytes>(scan, start); }
Position FindEscaped(ScanState& scan, Position start) { return FindElementsWith<ExactBytes>(scan, start); }
Position FindEscapedFolded(ScanState& scan, Position start) { return FindElementsWith<FoldedBytes>(scan, start); }

}  // namespace trawl
