// The run lifecycle: InitSingleSearchRun, RunSingleSearchRun, DoneSearchRun,
// GetSearchStatus.
#include <cstring>

#include "api/hit_list.h"
#include "api/options.h"
#include "api/run_state.h"
#include "api/search_driver.h"
#include "archive/extract.h"
#include "archive/remove.h"
#include "expr/compile.h"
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
    ReleaseCompiledExpression(runState.compiled);
    runState.status = SEARCH_OK;
    runState.searchPath[0] = '\0';
    runState.ownerWindow = nullptr;
    runState.flags = RunFlags{};
    runState.modes = ModeFlags{};
    runState.archive.passwordUsed = 0;
    runState.modes.hitListMode = 1;
}

// Copies `directory`, or `directory`\`member` when there is a member, into
// searchPath; 0 when it does not fit.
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

void DiscardExtraction(const char* directory, int32_t passwordFlag) {
    runState.archive.passwordUsed = passwordFlag;
    RemoveDirTree(directory, "*.*");
    runState.archive.passwordUsed = 0;
}

int PrepareMember(SearchRunTarget* target, const SearchOptions* options) {
    char directory[kSearchPathSize] = {};
    int32_t passwordFlag = 0;
    // Without the engine's own directory no plug-in could be loaded from it;
    // looking elsewhere would load whatever library happens to be found.
    if (!FindModuleDirectory()) return 0;
    if (!ExtractArchiveMember(target->filePath, target->memberName, options, directory, &passwordFlag)) return 0;
    if (!SetSearchPath(directory, target->memberName)) {
        // The member cannot be searched, and the host never learns where it
        // went: remove it as after a failed extraction, wiping it when a
        // password was used.
        DiscardExtraction(directory, passwordFlag);
        return 0;
    }
    std::memcpy(target->extractDir, directory, kSearchPathSize);
    target->passwordUsed = passwordFlag;
    return 1;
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
    ExprContext compilation{&runState.compiled, &runState.parser, &runState.flags, &runState.modes, &runState.status,
                            -1, 0, 0, 0, 0};
    CompileExpression(compilation, options->expression);
    if (runState.status != SEARCH_OK) return runState.status;
    PrepareMatchers(runState.compiled, runState.flags, runState.tables);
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
    platform::SearchFile file;
    if (!platform::FindAndOpenFile(runState.searchPath, &entry, &file)) {
        SetStatus(SEARCH_ERR_FILE_NOT_FOUND);
        return -1;
    }
    runState.modes.allOccurrences = 1;
    if (runState.modes.hasContent != 1 || runState.compiled.itemCount == 0) {
        platform::CloseSearchFile(&file);
        return runState.modes.hasContent != 1 ? 1 : 0;
    }
    return SearchFileAt(runState.searchPath, &entry, &file);
}

extern "C" int32_t TRAWL_CALL DoneSearchRun(void) {
    ReleaseCompiledExpression(runState.compiled);
    return 0;
}

extern "C" int32_t TRAWL_CALL GetSearchStatus(void) { return runState.status; }
