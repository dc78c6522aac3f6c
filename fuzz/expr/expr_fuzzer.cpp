// Feeds arbitrary expressions and option bits through InitSingleSearchRun and
// DoneSearchRun. Checks that every status is one of the engine's codes, that
// a successful compile left consistent items, and that the evaluation of a
// boolean expression runs every compiled item exactly once.
//
// Input: byte 0 selects the option bits, the rest is the expression.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "api/run_state.h"
#include "api/search_driver.h"
#include "expr/evaluate.h"
#include "trawl.h"

namespace {

using namespace trawl;

// Drives the compile step on the fuzzer's bytes and inspects the process-wide runState it leaves
// behind; no file is ever searched. After a successful compile, CheckItems runs first, because
// CheckEvaluation then overwrites the items' match procedures and scan records. A broken rule ends
// in Fail, whose abort libFuzzer reports as a crash on that input.
constexpr uint32_t kOptionBits[] = {SEARCH_OPT_CASE_SENSITIVE, SEARCH_OPT_WHOLE_WORDS, SEARCH_OPT_OEM_TEXT,
                                    SEARCH_OPT_UTF16_TEXT, SEARCH_OPT_BYTE_TERMS};

[[noreturn]] void Fail(const char* what, const std::string& expression) {
    std::fprintf(stderr, "expr_fuzzer: %s for expression \"%s\"\n", what, expression.c_str());
    std::abort();
}

// Accepts 0, 8 and 16384 to 16390. The statuses for a missing file (2), a host abort (2926) and an
// archive member (16392) count as failures here, since the target is all zero and names no member.
bool IsEngineStatus(int32_t status) {
    return status == SEARCH_OK || status == SEARCH_ERR_NO_MEMORY ||
           (status >= SEARCH_ERR_BAD_BINARY && status <= SEARCH_ERR_SYNTAX);
}

bool IsPrefix(int32_t prefix) { return prefix == 0 || prefix == '+' || prefix == '-' || prefix == '|'; }

void CheckSegments(const SearchItem& item, const std::string& expression) {
    if (item.type != TERM_STAR) {
        if (item.segments != nullptr || item.segmentCount != 0) Fail("segments on a non-star item", expression);
        return;
    }
    // Cutting n bytes at separators gives at most n + 1 pieces, so an item of length 3 may have up
    // to 4 segments.
    if (item.segments == nullptr || item.segmentCount < 1 || item.segmentCount > item.length + 1)
        Fail("star item without its segments", expression);
    for (int32_t i = 0; i < item.segmentCount; ++i) {
        const SearchSegment& segment = item.segments[i];
        // The range tests come first so that the terminator lookup stays inside the pattern array.
        // The length must be below kPatternSize to leave room for that zero, while an item's own
        // length may equal it.
        if (segment.length < 0 || segment.length >= kPatternSize || segment.pattern[segment.length] != 0)
            Fail("segment length", expression);
        if (segment.type != TERM_PLAIN && segment.type != TERM_WILDCARD && segment.type != TERM_ESCAPED)
            Fail("segment type", expression);
    }
}

void CheckItems(const std::string& expression) {
    const CompiledExpression& compiled = runState.compiled;
    if (compiled.itemCount < 0 || compiled.itemCount > compiled.itemCapacity) Fail("item count", expression);
    int32_t withContent = 0;
    for (int32_t row = 0; row < compiled.itemCount; ++row) {
        const SearchItem& item = compiled.items[row];
        if (item.length < 0 || item.length > kPatternSize) Fail("item length", expression);
        if (item.type != TERM_PLAIN && item.type != TERM_WILDCARD && item.type != TERM_STAR &&
            item.type != TERM_ESCAPED)
            Fail("item type", expression);
        if (!IsPrefix(item.prefixOperator)) Fail("prefix operator", expression);
        // The bound is the capacity, not the item count: CheckEvaluation clears that many stack
        // slots.
        if (item.operandPosition < 0 || item.operandPosition >= compiled.itemCapacity)
            Fail("operand position", expression);
        CheckSegments(item, expression);
        if (item.length > 0) ++withContent;
    }
    // Only items with a non-empty pattern count. With one such item and one empty one, hasContent
    // is 1 and booleanMode stays 0.
    if (runState.modes.hasContent != (withContent >= 1 ? 1 : 0)) Fail("hasContent", expression);
    if (runState.modes.booleanMode != (withContent >= 2 ? 1 : 0)) Fail("booleanMode", expression);
    if (runState.modes.booleanMode == 1 && compiled.evaluationStack == nullptr) Fail("evaluation stack", expression);
}

// FakeMatch's signature has no room for these two, so CheckEvaluation sets them just before each
// evaluation.
int runs = 0;
const std::string* evaluated = nullptr;  // the expression under evaluation

// Stands in for a finder: "finds" items whose first pattern byte is odd, and
// checks that the evaluation marked the item before running it.
int FakeMatch(ScanContext& context, const SearchItem& item) {
    ++runs;
    if (context.itemScans[RowOf(context, item)].evaluated != 1) Fail("an item ran before it was marked", *evaluated);
    // The parity makes both outcomes reachable: 'a' (0x61) is found, 'b' (0x62) is not. An empty
    // item is never found.
    return item.length > 0 && (item.pattern[0] & 1) != 0;
}

void CheckEvaluation(const std::string& expression) {
    CompiledExpression& compiled = runState.compiled;
    if (runState.modes.booleanMode != 1) return;
    if (compiled.itemScans == nullptr) Fail("no item records", expression);
    for (int32_t row = 0; row < compiled.itemCount; ++row) {
        compiled.items[row].matchProc = FakeMatch;
        // Clears old marks, so that the checks see only those made by this evaluation.
        compiled.itemScans[row] = ItemScan{};
    }
    for (int32_t i = 0; i < compiled.itemCapacity; ++i) compiled.evaluationStack[i] = EvaluationSlot{};
    ScanContext context = RunScanContext();
    runs = 0;
    evaluated = &expression;
    // Neither 0 nor 1, so an evaluation that reports success without storing a value is caught.
    int32_t value = -1;
    if (!EvaluateExpression(context, &value)) Fail("evaluation failed", expression);
    if (value != 0 && value != 1) Fail("evaluation value", expression);
    // Together with the marks checked below, this rules out both repeats and short-circuiting: the
    // right side of an OR must run even when the left was found.
    if (runs != compiled.itemCount) Fail("items run", expression);
    for (int32_t row = 0; row < compiled.itemCount; ++row)
        if (context.itemScans[row].evaluated != 1) Fail("item not evaluated", expression);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    SearchOptions options;
    std::memset(&options, 0, sizeof options);
    // Bit i selects entry i, so 0x03 sets case-sensitive and whole words. Bits 5 and 6 have no
    // effect; bit 7 asks for the second Init below.
    for (size_t bit = 0; bit < sizeof kOptionBits / sizeof kOptionBits[0]; ++bit)
        if ((data[0] >> bit) & 1) options.flags |= kOptionBits[bit];
    const std::string expression(reinterpret_cast<const char*>(data + 1), size - 1);
    options.expression = expression.c_str();  // up to the first NUL, as a host's text

    SearchRunTarget target;
    std::memset(&target, 0, sizeof target);
    HitList hits;
    std::memset(&hits, 0, sizeof hits);
    InitSingleSearchRun(&target, &options, &hits);
    const int32_t status = GetSearchStatus();
    if (!IsEngineStatus(status)) Fail("status outside the engine's codes", expression);
    if (status == SEARCH_OK) {
        CheckItems(expression);
        CheckEvaluation(expression);
    }
    // A second Init without Done must release the first run.
    if ((data[0] & 0x80) != 0) {
        // The hit array is released separately from the compiled run, which is left in place on
        // purpose.
        FreeHitList(&hits);
        InitSingleSearchRun(&target, &options, &hits);
        if (GetSearchStatus() != status) Fail("a repeated compile differs", expression);
    }
    // Runs after a failed compile too.
    DoneSearchRun();
    FreeHitList(&hits);
    return 0;
}
