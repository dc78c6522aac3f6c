// The search driver: opens the searched file and runs the compiled items over
// it, window by window.
#include "api/search_driver.h"

#include "api/run_state.h"
#include "expr/evaluate.h"
#include "match/prescan.h"

namespace trawl {
namespace {

// Runs the one item with content over the mapped file; outside an
// expression it is not marked evaluated.
int32_t SearchOneItem() {
    CompiledExpression& compiled = runState.compiled;
    SearchItem* item = &compiled.items[0];
    // Only one item has content: search that one, not an empty sibling.
    for (int32_t i = 0; i < compiled.itemCount; ++i) {
        if (compiled.items[i].length > 0) {
            item = &compiled.items[i];
            break;
        }
    }
    return RunItemMatchProc(item);
}

int32_t SearchBoolean() {
    CompiledExpression& compiled = runState.compiled;
    for (int32_t i = 0; i < compiled.itemCount; ++i) compiled.items[i].evaluated = 0;
    for (int32_t i = 0; compiled.evaluationStack != nullptr && i < compiled.itemCapacity; ++i)
        compiled.evaluationStack[i] = EvaluationSlot{};
    // Every item runs in the evaluation, so they can all be scanned in one pass
    // first; each MatchProc then records its own item's matches in turn.
    PrescanItems(&runState.current.findData);
    int32_t value = 0;
    const int32_t result = EvaluateExpression(&value) ? value : 0;
    ReleasePrescan();
    return result;
}

// The source's windows are the file's: fetched with ShowSearchFile.
int FetchFileWindow(TextSource* source, Position first, Position minimum) {
    auto* file = static_cast<platform::SearchFile*>(source->context);
    if (!platform::ShowSearchFile(file, static_cast<uint64_t>(first), static_cast<size_t>(minimum))) return 0;
    source->window = TextWindow{file->view, static_cast<Position>(file->viewOffset),
                                static_cast<Position>(file->viewSize)};
    return 1;
}

struct GuardedSearch {
    int32_t result;
};

void SearchCompiledItems(void* context) {
    static_cast<GuardedSearch*>(context)->result = runState.modes.booleanMode == 1 ? SearchBoolean() : SearchOneItem();
}

// Cuts what the MatchProcs are told of the file's size to `size`.
void CutEntrySize(platform::FileEntry& entry, uint64_t size) {
    const uint64_t known = (static_cast<uint64_t>(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow;
    if (size >= known) return;
    entry.nFileSizeHigh = static_cast<uint32_t>(size >> 32);
    entry.nFileSizeLow = static_cast<uint32_t>(size);
}

// A page the file no longer has ends the search there: the search is run
// again over the bytes before it, so that the result and the hits are those
// of the bytes that could be read. Each attempt searches less; a file that
// keeps shrinking is given up after a few.
constexpr int kSearchAttempts = 4;
constexpr uint64_t kPageSize = 4096;

}  // namespace

int32_t SearchFileAt(const char* path, const platform::FileEntry* found) {
    CurrentSearch& current = runState.current;
    current.findData = *found;
    platform::SearchFile file;
    if (!platform::OpenSearchFile(path, &file)) return 0;
    TextSource source{};
    source.fetch = FetchFileWindow;
    source.context = &file;
    HitList* hitList = current.currentHitList;
    const int32_t hitsBefore = hitList != nullptr ? hitList->count : 0;
    GuardedSearch search{0};
    for (int attempt = 0; attempt < kSearchAttempts; ++attempt) {
        source.size = static_cast<Position>(file.size);
        source.window = TextWindow{};
        CutEntrySize(current.findData, file.size);
        current.source = &source;
        uint64_t faultOffset = 0;
        const int completed = platform::RunGuardedScan(SearchCompiledItems, &search, &file, &faultOffset);
        current.source = nullptr;
        if (completed) break;
        ReleasePrescan();
        if (hitList != nullptr && hitList->count > hitsBefore) hitList->count = hitsBefore;
        search.result = 0;
        file.size = faultOffset - faultOffset % kPageSize;
        if (file.size == 0) break;
    }
    platform::CloseSearchFile(&file);
    return search.result;
}

}  // namespace trawl
