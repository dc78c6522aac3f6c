/*
 * Empties and deletes a directory tree through directory handles, overwriting files first when the
 * run used a password. RemoveDirTree opens the root, and RemoveDirContents works on one level at a
 * time: files, then each subdirectory by calling itself. Two results travel together: a local flag
 * that stops the loops of a level, and removeResult in the shared run state, which carries a
 * failure from any depth back to RemoveDirTree. The path versions of delete and wipe split off the
 * parent directory and hand over to the handle versions.
 */
#include "archive/remove.h"

#include <cstring>

#include "api/run_state.h"
#include "platform/platform.h"

namespace trawl {
namespace {

constexpr char kSeparator = platform::kPathSeparator;

// The shortest directory path that is not a drive root ("C:\") or the file
// system root has 4 characters.
constexpr size_t kShortestRemovablePath = 4;

// Only the exact names match: "..x" and ".x" are ordinary entries. Without this test the recursion
// would enter the directory itself or its parent.
bool IsDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

void Fail(int* flag) {
    runState.archive.removeResult = 0;
    *flag = 0;
}

// First the files: every entry matching `mask` that is not a directory.
void RemoveFiles(const platform::DirectoryHandle& directory, const char* mask, int* flag) {
    platform::DirectoryListing listing;
    if (!platform::OpenListingIn(directory, mask, &listing)) return;
    platform::DirectoryEntry entry;
    while (*flag == 1 && platform::NextListingEntry(&listing, &entry)) {
        if (entry.kind == platform::EntryKind::Directory) continue;
        // DeleteTempFileIn answers 1 for a link without touching it, so links need their own call
        // here, or they would stay behind and count as gone.
        const int gone = entry.kind == platform::EntryKind::Link ? platform::RemoveLinkIn(directory, entry.name)
                                                                 : DeleteTempFileIn(directory, entry.name);
        if (gone != 1) Fail(flag);
    }
    platform::CloseListing(&listing);
}

// Then every subdirectory but "." and "..", emptied through a handle of its
// own and removed. Each level holds one handle while the levels below it are
// emptied, so depth is bounded by the handles a process may hold, never by a
// path's length.
void RemoveSubdirectories(const platform::DirectoryHandle& directory, const char* mask, int* flag) {
    platform::DirectoryListing listing;
    // The mask limits files only; a subdirectory is entered whatever its name.
    if (!platform::OpenListingIn(directory, "*.*", &listing)) return;
    platform::DirectoryEntry entry;
    while (*flag == 1 && platform::NextListingEntry(&listing, &entry)) {
        if (entry.kind != platform::EntryKind::Directory || IsDotOrDotDot(entry.name)) continue;
        platform::DirectoryHandle child;
        if (!platform::OpenChildDirectory(directory, entry.name, &child)) {
            Fail(flag);  // a directory the removal cannot enter stops it, as any failure
            break;
        }
        const int emptied = RemoveDirContents(child, mask);
        platform::CloseDirectoryHandle(&child);
        // The level below has already cleared removeResult through Fail, so only this level's flag
        // is left to clear.
        if (emptied != 1) {
            *flag = 0;
        } else if (!platform::RemoveDirectoryIn(directory, entry.name)) {
            Fail(flag);
        }
    }
    platform::CloseListing(&listing);
}

// The directory part of `path` (up to its last separator, which stays; "."
// when it has none) opened as a handle, and where the last component starts.
bool OpenParent(const char* path, platform::DirectoryHandle* parent, const char** name) {
    const char* last = std::strrchr(path, kSeparator);
    // Windows accepts both separators, so the later one wins: in "a\b/c" the name is "c".
    if (kSeparator != '/') {
        const char* slash = std::strrchr(path, '/');
        if (slash != nullptr && (last == nullptr || slash > last)) last = slash;
    }
    if (last == nullptr) {
        *name = path;
        return platform::OpenDirectoryHandle(".", parent) != 0;
    }
    char directory[kRemovePathSize];
    // The separator is counted in: "dir/x" gives length 4, directory "dir/" and name "x". Dropping
    // it would turn "/x" into an empty directory path.
    const size_t length = static_cast<size_t>(last + 1 - path);
    if (length >= sizeof directory) return false;
    std::memcpy(directory, path, length);
    directory[length] = '\0';
    *name = last + 1;
    return platform::OpenDirectoryHandle(directory, parent) != 0;
}

}  // namespace

int RemoveDirTree(const char* directory, const char* mask) {
    runState.archive.removeResult = 1;
    char path[kRemovePathSize];
    const size_t length = strnlen(directory, kRemovePathSize);
    if (length < kShortestRemovablePath || length >= kRemovePathSize - 1) return 0;
    std::memcpy(path, directory, length + 1);
    size_t bare = length;
    while (bare > 0 && path[bare - 1] == kSeparator) path[--bare] = '\0';
    platform::DirectoryHandle root;
    if (platform::OpenDirectoryHandle(path, &root)) {
        RemoveDirContents(root, mask);
        platform::CloseDirectoryHandle(&root);
    }
    if (bare > kShortestRemovablePath - 1 && !platform::RemoveDirectoryAt(path)) runState.archive.removeResult = 0;
    return runState.archive.removeResult;
}

int RemoveDirContents(const platform::DirectoryHandle& directory, const char* mask) {
    int flag = 1;
    RemoveFiles(directory, mask, &flag);
    if (flag == 1) RemoveSubdirectories(directory, mask, &flag);
    return flag;
}

int IsPlainFile(const char* path) {
    const platform::EntryKind kind = platform::GetEntryKind(path);
    return kind == platform::EntryKind::File ? 1 : 0;
}

int DeleteTempFile(const char* path) {
    platform::DirectoryHandle parent;
    const char* name = nullptr;
    // With no parent to open, the file counts as gone only if nothing is found at the path.
    if (!OpenParent(path, &parent, &name)) return platform::GetEntryKind(path) == platform::EntryKind::None ? 1 : 0;
    const int gone = DeleteTempFileIn(parent, name);
    platform::CloseDirectoryHandle(&parent);
    return gone;
}

int DeleteTempFileIn(const platform::DirectoryHandle& directory, const char* name) {
    const platform::EntryKind kind = platform::GetEntryKindIn(directory, name);
    // A FIFO, socket or device has nothing to wipe and is never opened.
    if (kind == platform::EntryKind::Other) return platform::DeleteFileIn(directory, name);
    // A directory, a link or a missing entry is left alone and reported as 1, so deleting twice is
    // no error.
    if (kind != platform::EntryKind::File) return 1;
    uint32_t attributes = 0;
    // Read-only is cleared first because it can block both the deletion and the opening for
    // overwriting. Unreadable attributes are not a failure; the deletion itself decides.
    if (platform::GetAttributesIn(directory, name, &attributes))
        platform::SetAttributesIn(directory, name, attributes & ~platform::kAttributeReadOnly);
    if (runState.archive.passwordUsed == 1) return WipeFileIn(directory, name, 1);
    return platform::DeleteFileIn(directory, name);
}

int WipeFile(const char* path, int passes) {
    platform::DirectoryHandle parent;
    const char* name = nullptr;
    if (!OpenParent(path, &parent, &name)) return IsPlainFile(path) ? 0 : 1;
    const int wiped = WipeFileIn(parent, name, passes);
    platform::CloseDirectoryHandle(&parent);
    return wiped;
}

// Each pass writes zeros, then 0xFF bytes, then random data over the full size, and each stage
// runs only if the one before it succeeded. A failed write returns 0 and leaves the file in place,
// possibly partly overwritten.
int WipeFileIn(const platform::DirectoryHandle& directory, const char* name, int passes) {
    if (platform::GetEntryKindIn(directory, name) != platform::EntryKind::File) return 1;
    platform::SetAttributesIn(directory, name, platform::kAttributeArchive);
    intptr_t file = platform::OpenForOverwriteIn(directory, name, 0);
    if (file == -1) return 0;
    uint64_t size = 0;
    if (!platform::GetFileSize64(file, &size)) {
        platform::CloseFileHandle(file);
        return 0;
    }
    uint8_t* buffer = runState.archive.wipeBuffer;
    constexpr uint32_t kBuffer = kWipeBufferSize;
    // An empty file has nothing to overwrite and is just deleted; so is any file when passes is 0.
    // A negative count means one pass.
    if (size == 0) passes = 0;
    else if (passes < 0) passes = 1;
    const uint64_t chunk = size < kBuffer ? size : kBuffer;
    for (int pass = 0; pass < passes; ++pass) {
        std::memset(buffer, 0x00, kBuffer);
        bool written = OverwriteFile(file, buffer, kBuffer, size);
        if (written) {
            std::memset(buffer, 0xFF, kBuffer);
            written = OverwriteFile(file, buffer, kBuffer, size);
        }
        if (written) {
            FillRandomWords(buffer, kBuffer);
            written = OverwriteFile(file, buffer, kBuffer, size);
        }
        if (!written) {
            platform::CloseFileHandle(file);
            return 0;
        }
        // The first chunk once more, with every write going straight to the disk.
        platform::CloseFileHandle(file);
        // How writes reach the disk is chosen at opening, hence the close and reopen. The buffer
        // still holds this pass's random data.
        file = platform::OpenForOverwriteIn(directory, name, 1);
        if (file == -1) return 0;
        written = OverwriteFile(file, buffer, kBuffer, chunk);
        platform::CloseFileHandle(file);
        if (!written) return 0;
        file = platform::OpenForOverwriteIn(directory, name, 0);
        if (file == -1) return 0;
    }
    platform::CloseFileHandle(file);
    return platform::DeleteFileIn(directory, name);
}

int OverwriteFile(intptr_t file, const uint8_t* buffer, uint32_t bufferSize, uint64_t total) {
    if (!platform::SeekToStart(file)) return 0;
    while (total > 0) {
        // Compared in 64 bits before narrowing, so a total over 4 GiB is not cut. A total of 10
        // with a buffer of 4 writes 4, 4 and 2.
        const uint32_t count = total < bufferSize ? static_cast<uint32_t>(total) : bufferSize;
        uint32_t written = 0;
        // A write that makes no progress would loop for ever: it counts as failed.
        if (!platform::WriteBytes(file, buffer, count, &written) || written == 0 || written > count) return 0;
        total -= written;
    }
    return 1;
}

// Fills from the end towards the start, one 4-byte word per step. The tick count may stay the same
// for many steps, so the previous word is mixed into each seed; otherwise neighbouring words would
// repeat. A length of 10 is rounded down to 8, and the last 2 bytes stay as they were.
void FillRandomWords(uint8_t* buffer, uint32_t length) {
    platform::SeedRandom(platform::TickCountMs());
    uint32_t a = static_cast<uint32_t>(platform::NextRandom());
    for (uint32_t offset = length & ~3u; offset >= 4; offset -= 4) {
        platform::SeedRandom(platform::TickCountMs() ^ a);
        a = static_cast<uint32_t>(platform::NextRandom());
        uint8_t* word = buffer + offset - 4;
        word[0] = static_cast<uint8_t>(a);
        word[1] = static_cast<uint8_t>(a >> 8);
        word[2] = static_cast<uint8_t>(a >> 16);
        word[3] = static_cast<uint8_t>(a >> 24);
    }
}

}  // namespace trawl
