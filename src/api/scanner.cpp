// Scanners: the buffers one thread's searches reuse.
#include "api/search_api.h"
#include "platform/platform.h"

namespace trawl {

// Room for an expression of `rows` rows; nothing is allocated when the
// scanner already has it (the steady state of a tree search).
bool FitScanner(trawl_scanner& scanner, int32_t rows) {
    // `rows` records the largest size fitted so far; the arrays grow but do not shrink.
    if (rows <= scanner.rows) return true;
    auto* scans = static_cast<ItemScan*>(platform::AllocateZeroed(static_cast<size_t>(rows) * sizeof(ItemScan)));
    auto* stack =
        static_cast<EvaluationSlot*>(platform::AllocateZeroed(static_cast<size_t>(rows) * sizeof(EvaluationSlot)));
    auto* found = static_cast<uint8_t*>(platform::AllocateZeroed(static_cast<size_t>(rows)));
    // All three new arrays must exist before an old one is released. On failure the scanner keeps
    // its former arrays and a `rows` that still matches them.
    if (scans == nullptr || stack == nullptr || found == nullptr) {
        platform::Release(scans);
        platform::Release(stack);
        platform::Release(found);
        return false;
    }
    platform::Release(scanner.itemScans);
    platform::Release(scanner.evaluationStack);
    platform::Release(scanner.found);
    scanner.itemScans = scans;
    scanner.evaluationStack = stack;
    scanner.found = found;
    scanner.rows = rows;
    return true;
}

}  // namespace trawl

using namespace trawl;

extern "C" TRAWL_API trawl_scanner* trawl_scanner_new(void) {
    // All zeros is a valid empty scanner: with `rows` at 0, the first expression that has rows
    // makes FitScanner allocate.
    return static_cast<trawl_scanner*>(platform::AllocateZeroed(sizeof(trawl_scanner)));
}

extern "C" TRAWL_API void trawl_scanner_free(trawl_scanner* scanner) {
    if (scanner == nullptr) return;
    platform::Release(scanner->itemScans);
    platform::Release(scanner->evaluationStack);
    platform::Release(scanner->found);
    platform::Release(scanner->hits);
    platform::Release(scanner->readBuffer);
    // The pool pointer lives in the scanner's own block, so that block is released last.
    FreeThreadPool(scanner->ownPool);
    platform::Release(scanner);
}

extern "C" TRAWL_API const trawl_hit* trawl_scanner_hits(const trawl_scanner* scanner, uint64_t* count) {
    // A null scanner gives a count of 0 and a null pointer. The array stays the scanner's property
    // and is released with it.
    if (count != nullptr) *count = scanner != nullptr ? scanner->hitCount : 0;
    return scanner != nullptr ? scanner->hits : nullptr;
}
