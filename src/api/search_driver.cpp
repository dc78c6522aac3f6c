// The search driver of RunSingleSearchRun: the process-wide run's compiled
// expression over the named file, its hits into the host's HitList.
#include "api/search_driver.h"

#include "api/hit_list.h"
#include "api/run_state.h"
#include "core/search.h"

namespace trawl {
namespace {

// A hit holds a signed 32-bit offset and span: a match that does not fit
// ends the item's scan like a full hit list (all later matches lie further
// on), and the item still counts as found.
HitAnswer AppendToHitList(void*, int32_t, Position first, Position last) {
    if (first > INT32_MAX || last - first > INT32_MAX) return HitAnswer::StopItem;
    return AppendHit(static_cast<int32_t>(first), static_cast<int32_t>(last - first)) ? HitAnswer::Continue
                                                                                        : HitAnswer::StopItem;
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

ScanContext RunScanContext() {
    ScanContext context{};
    context.compiled = &runState.compiled;
    context.settings = MatchSettings{&runState.flags, runState.wordDelimiters, runState.tables.foldTable};
    context.sink = HitSink{AppendToHitList, nullptr};
    context.itemScans = runState.compiled.itemScans;
    context.evaluationStack = runState.compiled.evaluationStack;
    context.parser = &runState.parser;
    return context;
}

int32_t SearchFileAt(const char* path, const platform::FileEntry* found, platform::SearchFile* opened) {
    platform::SearchFile file = *opened;
    *opened = platform::SearchFile{};
    if (file.size == 0 && !platform::OpenSearchFile(path, &file)) return 0;
    ScanContext context = RunScanContext();
    context.findData = *found;
    HitList* hitList = runState.current.currentHitList;
    const int32_t hitsBefore = hitList != nullptr ? hitList->count : 0;
    int32_t value = 0;
    for (int attempt = 0; attempt < kSearchAttempts; ++attempt) {
        CutEntrySize(context.findData, file.size);
        runState.current.findData = context.findData;
        const FileSearchOutcome outcome = SearchOpenFile(context, runState.modes, file);
        if (outcome.completed) {
            value = outcome.value;
            break;
        }
        if (hitList != nullptr && hitList->count > hitsBefore) hitList->count = hitsBefore;
        file.size = outcome.faultOffset - outcome.faultOffset % kPageSize;
        if (file.size == 0) break;
    }
    platform::CloseSearchFile(&file);
    return value;
}

}  // namespace trawl
