// The search driver: maps the searched file and runs the compiled items.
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

}  // namespace

int32_t SearchMappedFile(const char* path, const platform::FileEntry* found) {
    CurrentSearch& current = runState.current;
    current.findData = *found;
    if (!platform::MapFileReadOnly(path, &current.view)) return 0;
    current.mappedBase = current.view.base;
    // A file that shrank since its entry was read is searched only as far as the
    // view reaches.
    if (current.view.size < current.findData.nFileSizeLow)
        current.findData.nFileSizeLow = static_cast<uint32_t>(current.view.size);
    const int32_t result = runState.modes.booleanMode == 1 ? SearchBoolean() : SearchOneItem();
    platform::UnmapFile(&current.view);
    current.mappedBase = nullptr;
    return result;
}

}  // namespace trawl
