// The run lifecycle: InitSingleSearchRun, RunSingleSearchRun, DoneSearchRun,
// GetSearchStatus, and the search driver over the mapped file.
#include <cstring>

#include "api/hit_list.h"
#include "api/options.h"
#include "api/run_state.h"
#include "archive/extract.h"
#include "expr/compile.h"
#include "expr/evaluate.h"
#include "match/prepare.h"
#include "platform/platform.h"

namespace trawl {

RunState runState;

namespace {

constexpr size_t kSearchPathSize = sizeof(RunState::searchPath);

// Everything a run depends on goes back to its initial value; registrations,
// the module and the archive poll count survive. The previous run's compiled
// expression is released here rather than dropped, so that a host that skips
// DoneSearchRun leaks nothing.
void ResetRunState() {
    ReleaseCompiledExpression();
    runState.status = SEARCH_OK;
    runState.searchPath[0] = '\0';
    runState.ownerWindow = nullptr;
    runState.flags = RunFlags{};
    runState.modes = ModeFlags{};
    runState.archive.passwordUsed = 0;
    runState.modes.hitListMode = 1;
}

// Copies `text` into searchPath; 0 when it does not fit.
int SetSearchPath(const char* directory, const char* member) {
    char* path = runState.searchPath;
    const size_t fieldLength = strnlen(directory, kSearchPathSize);
    if (member == nullptr) {
        if (fieldLength >= kSearchPathSize) return 0;
        std::memcpy(path, directory, fieldLength + 1);
        return 1;
    }
    const size_t memberLength = strnlen(member, kSearchPathSize);
    if (fieldLength + 1 + memberLength >= kSearchPathSize) return 0;
    AppendBackslash(directory, path);
    std::memcpy(path + std::strlen(path), member, memberLength + 1);
    return 1;
}

int PrepareMember(SearchRunTarget* target, const SearchOptions* options) {
    char directory[kSearchPathSize] = {};
    int32_t passwordFlag = 0;
    // Without the engine's own directory no plug-in could be loaded from it;
    // looking elsewhere would load whatever library happens to be found.
    if (!FindModuleDirectory()) return 0;
    if (!ExtractArchiveMember(target->filePath, target->memberName, options, directory, &passwordFlag)) return 0;
    if (!SetSearchPath(directory, target->memberName)) return 0;
    std::memcpy(target->extractDir, directory, kSearchPathSize);
    target->passwordUsed = passwordFlag;
    return 1;
}

// Runs one item's MatchProc over the mapped file and applies its NOT prefix.
int32_t SearchOneItem(const platform::FileEntry* entry) {
    CompiledExpression& compiled = runState.compiled;
    SearchItem* item = &compiled.items[0];
    // Only one item has content: search that one, not an empty sibling.
    for (int32_t i = 0; i < compiled.itemCount; ++i) {
        if (compiled.items[i].length > 0) {
            item = &compiled.items[i];
            break;
        }
    }
    runState.current.currentItem = item;
    const int found = item->matchProc != nullptr ? item->matchProc(entry) : 0;
    if (item->prefixOperator == '-') return found == 0 ? 1 : 0;
    return found != 0 ? 1 : 0;
}

int32_t SearchBoolean() {
    CompiledExpression& compiled = runState.compiled;
    for (int32_t i = 0; i < compiled.itemCount; ++i) compiled.items[i].evaluated = 0;
    for (int32_t i = 0; compiled.evaluationStack != nullptr && i < compiled.itemCapacity; ++i)
        compiled.evaluationStack[i] = EvaluationSlot{};
    int32_t value = 0;
    return EvaluateExpression(&value) ? value : 0;
}

// The search driver: maps the file, runs the items, unmaps.
int32_t SearchMappedFile(const char* path, const platform::FileEntry* found) {
    CurrentSearch& current = runState.current;
    current.findData = *found;
    if (!platform::MapFileReadOnly(path, &current.view)) return 0;
    current.mappedBase = current.view.base;
    // A file that shrank since its entry was read is searched only as far as the
    // view reaches.
    if (current.view.size < current.findData.nFileSizeLow)
        current.findData.nFileSizeLow = static_cast<uint32_t>(current.view.size);
    const int32_t result = runState.modes.booleanMode == 1 ? SearchBoolean() : SearchOneItem(&current.findData);
    platform::UnmapFile(&current.view);
    current.mappedBase = nullptr;
    return result;
}

}  // namespace
}  // namespace trawl

using namespace trawl;

extern "C" intptr_t TRAWL_CALL InitSingleSearchRun(SearchRunTarget* target, const SearchOptions* options,
                                                   HitList* hitList) {
    static const SearchOptions kNoOptions{};
    static SearchRunTarget noTarget{};
    if (options == nullptr) options = &kNoOptions;
    if (target == nullptr) target = &noTarget;

    ResetRunState();
    if (target->memberName[0] != '\0') {
        if (!PrepareMember(target, options)) {
            SetStatus(SEARCH_ERR_ARCHIVE_MEMBER);
            return 0;
        }
    } else if (!SetSearchPath(target->filePath, nullptr)) {
        // A path without its terminator within the field cannot name a file.
        runState.searchPath[0] = '\0';
    }
    DecodeSearchOptions(options);
    if (runState.status != SEARCH_OK) return runState.status;
    CompileExpression(options->expression);
    if (runState.status != SEARCH_OK) return runState.status;
    PrepareMatchers();
    if (hitList == nullptr || !AllocateHitList(hitList)) {
        SetStatus(SEARCH_ERR_NO_MEMORY);
        return 0;
    }
    runState.current.currentHitList = hitList;
    return reinterpret_cast<intptr_t>(hitList->hits);
}

extern "C" int32_t TRAWL_CALL RunSingleSearchRun(void) {
    if (runState.status != SEARCH_OK) return runState.status;
    platform::FileEntry entry;
    if (!platform::FindFileEntry(runState.searchPath, &entry)) {
        SetStatus(SEARCH_ERR_FILE_NOT_FOUND);
        return -1;
    }
    runState.modes.allOccurrences = 1;
    if (runState.modes.hasContent != 1) return 1;
    if (runState.compiled.itemCount == 0) return 0;
    return SearchMappedFile(runState.searchPath, &entry);
}

extern "C" int32_t TRAWL_CALL DoneSearchRun(void) {
    ReleaseCompiledExpression();
    return 0;
}

extern "C" int32_t TRAWL_CALL GetSearchStatus(void) { return runState.status; }
