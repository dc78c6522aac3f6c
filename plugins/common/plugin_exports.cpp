// The 33 entry points every plug-in exports (C calling convention, by name),
// and the member stream's table.
// The engine calls fourteen of them; the others exist so that the library
// resolves completely and answer PLUGIN_ERR_UNSUPPORTED_CALL. This file is
// compiled into each plug-in library (not archived), so that its exports
// cannot be dropped by the linker.
#include <cstring>

#include "format_hooks.h"
#include "mask_list.h"
#include "member_stream.h"
#include "plugin_state.h"
#include "trawl_plugin.h"

using namespace trawl_plugin;

namespace {

// Stores an engine callback in its typed slot of the plug-in state; the five setters below differ
// only in the slot they pass. A null `callback` clears the slot, and the helpers in
// plugin_state.cpp then answer as if none had been registered.
template <typename Proc>
int32_t StoreCallback(Proc* slot, void* callback) {
    Proc proc = nullptr;
    static_assert(sizeof proc == sizeof callback, "callbacks are plain code pointers");
    // The bytes are copied because standard C++ does not guarantee a cast from `void*` to a
    // function pointer; the equal sizes asserted above make the copy complete.
    std::memcpy(&proc, &callback, sizeof proc);
    *slot = proc;
    return PLUGIN_OK;
}

// FormatClose runs only while `archiveOpen` is set, so closing twice, or before an archive was
// opened, does nothing.
void CloseOpenArchive() {
    if (State().archiveOpen) FormatClose();
    State().archiveOpen = 0;
}

}  // namespace

// Each use defines one exported function that records 0x101, so calling it replaces the status
// GetArchiveStatus returns. The macro brings its own extern "C" and is therefore used outside the
// block below.
#define TRAWL_UNSUPPORTED_ENTRY(name) \
    extern "C" TRAWL_PLUGIN_EXPORT int32_t TRAWL_PLUGIN_CALL name(void) { \
        return Record(PLUGIN_ERR_UNSUPPORTED_CALL);                      \
    }

extern "C" {

TRAWL_PLUGIN_EXPORT int32_t TRAWL_PLUGIN_CALL SetSetCryptKeyProc(int32_t, void* callback) {
    return StoreCallback(&State().callbacks.cryptKey, callback);
}
TRAWL_PLUGIN_EXPORT int32_t TRAWL_PLUGIN_CALL SetSkipFileProc(int32_t, void* callback) {
    return StoreCallback(&State().callbacks.skipFile, callback);
}
TRAWL_PLUGIN_EXPORT int32_t TRAWL_PLUGIN_CALL SetSetFileNameProc(int32_t, void* callback) {
    return StoreCallback(&State().callbacks.fileName, callback);
}
TRAWL_PLUGIN_EXPORT int32_t TRAWL_PLUGIN_CALL SetSetProgressProc(int32_t, void* callback) {
    return StoreCallback(&State().callbacks.progress, callback);
}
TRAWL_PLUGIN_EXPORT int32_t TRAWL_PLUGIN_CALL SetOkToReplaceProc(int32_t, void* callback) {
    return StoreCallback(&State().callbacks.okToReplace, callback);
}

// An archive still open is closed first, even when the new path then proves null or cannot be
// opened, so a failed call leaves none open.
TRAWL_PLUGIN_EXPORT int32_t TRAWL_PLUGIN_CALL InitArcFile(const char* archivePath) {
    CloseOpenArchive();
    if (archivePath == nullptr) return Record(PLUGIN_ERR_BAD_ARGUMENT);
    const int32_t status = FormatOpen(archivePath);
    // Only PLUGIN_OK sets the flag; after a failed FormatOpen, CloseOpenArchive will not call
    // FormatClose.
    State().archiveOpen = status == PLUGIN_OK;
    return Record(status);
}

// Records nothing, so the status of the last extraction can still be read once the archive is
// closed.
TRAWL_PLUGIN_EXPORT int32_t TRAWL_PLUGIN_CALL DoneArcFile(const char*) {
    CloseOpenArchive();
    return PLUGIN_OK;
}

TRAWL_PLUGIN_EXPORT int32_t TRAWL_PLUGIN_CALL GetArchiveStatus(void) { return State().status; }

TRAWL_PLUGIN_EXPORT int32_t TRAWL_PLUGIN_CALL InitFileMaskList(FileMaskList* list) {
    if (list == nullptr) return Record(PLUGIN_ERR_BAD_ARGUMENT);
    InitMasks(list);
    return PLUGIN_OK;
}

// Only a failure is recorded; a mask that was added leaves the earlier status in place.
TRAWL_PLUGIN_EXPORT int32_t TRAWL_PLUGIN_CALL AppendFileMask(const char* mask, FileMaskList* list) {
    const int32_t status = AppendMask(list, mask);
    return status == PLUGIN_OK ? status : Record(status);
}

TRAWL_PLUGIN_EXPORT int32_t TRAWL_PLUGIN_CALL DoneFileMaskList(FileMaskList* list) {
    DoneMasks(list);
    return PLUGIN_OK;
}

// The old destination is dropped before the argument is checked, so after a failed call extraction
// is refused until a valid one arrives; `extractWithPaths` keeps its earlier value.
TRAWL_PLUGIN_EXPORT int32_t TRAWL_PLUGIN_CALL SetDecompExtraFeatures(DecompExtraFeatures* features) {
    PluginState& state = State();
    state.destination[0] = '\0';
    if (features == nullptr) return Record(PLUGIN_ERR_BAD_ARGUMENT);
    // The search stops at the field's size, so an unterminated directory is not read past its end.
    // For "/tmp/out" the NUL is at index 8, `length` is 8 and 9 bytes are copied.
    const void* end = std::memchr(features->destinationDir, '\0', DECOMP_FEATURES_DIR_SIZE);
    if (end == nullptr) return Record(PLUGIN_ERR_BAD_ARGUMENT);  // unterminated
    const size_t length = static_cast<const char*>(end) - features->destinationDir;
    std::memcpy(state.destination, features->destinationDir, length + 1);
    state.extractWithPaths = features->extractWithPaths != 0;
    return PLUGIN_OK;
}

// Needs both an open archive and a non-empty destination, which may be set in either order.
// Success is recorded too and so replaces an earlier failure.
TRAWL_PLUGIN_EXPORT int32_t TRAWL_PLUGIN_CALL ExtractFileMaskListArc(FileMaskList* list) {
    if (!State().archiveOpen) return Record(PLUGIN_ERR_NO_ARCHIVE);
    if (State().destination[0] == '\0') return Record(PLUGIN_ERR_BAD_ARGUMENT);
    return Record(FormatExtract(Masks(list)));
}

// The member stream beside the 33 entry points (trawl_plugin.h).
TRAWL_PLUGIN_EXPORT const TrawlMemberStream* TRAWL_PLUGIN_CALL TrawlGetMemberStream(uint32_t version) {
    return MemberStreamTable(version);
}

}  // extern "C"

TRAWL_UNSUPPORTED_ENTRY(SetGetNextDiskProc)
TRAWL_UNSUPPORTED_ENTRY(SetSetSfxProgressProc)
TRAWL_UNSUPPORTED_ENTRY(SetSetSignalProc)
TRAWL_UNSUPPORTED_ENTRY(SetSetWarningProc)
TRAWL_UNSUPPORTED_ENTRY(BuildArcFileList)
TRAWL_UNSUPPORTED_ENTRY(InitArcFileList)
TRAWL_UNSUPPORTED_ENTRY(DoneArcFileList)
TRAWL_UNSUPPORTED_ENTRY(CreateArcFile)
TRAWL_UNSUPPORTED_ENTRY(CompressFileMaskListArc)
TRAWL_UNSUPPORTED_ENTRY(DeleteFileMaskListArc)
TRAWL_UNSUPPORTED_ENTRY(CreateDirectoryArc)
TRAWL_UNSUPPORTED_ENTRY(TestArc)
TRAWL_UNSUPPORTED_ENTRY(CreateExeArc)
TRAWL_UNSUPPORTED_ENTRY(BuildUnDamagedArc)
TRAWL_UNSUPPORTED_ENTRY(AddDamageShieldArc)
TRAWL_UNSUPPORTED_ENTRY(StripDamageShieldArc)
TRAWL_UNSUPPORTED_ENTRY(SetFileCommentsArc)
TRAWL_UNSUPPORTED_ENTRY(GetMainCommentArc)
TRAWL_UNSUPPORTED_ENTRY(SetMainCommentArc)
TRAWL_UNSUPPORTED_ENTRY(SetCompExtraFeatures)
