#include "archive/remove.h"

#include <cstring>

#include "api/run_state.h"
#include "platform/platform.h"

namespace trawl {
namespace {

constexpr char kSeparator = platform::kPathSeparator;

// Paths handed around here end with the separator; the shortest path that is
// not a drive root ("C:\") or the file system root has 4 characters.
constexpr size_t kShortestRemovablePath = 4;

bool IsDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Appends `name` (and a separator when asked) to `path` at `length`; 0 when the
// result would not fit kRemovePathSize bytes, leaving `path` unchanged.
int AppendName(char* path, size_t length, const char* name, bool separator) {
    const size_t nameLength = std::strlen(name);
    if (length + nameLength + (separator ? 1 : 0) >= kRemovePathSize) return 0;
    std::memcpy(path + length, name, nameLength);
    length += nameLength;
    if (separator) path[length++] = kSeparator;
    path[length] = '\0';
    return 1;
}

void Fail(int* flag) {
    runState.archive.removeResult = 0;
    *flag = 0;
}

// First the files: every entry matching `mask` that is not a directory.
void RemoveFiles(char* directory, size_t length, const char* mask, int* flag) {
    platform::DirectoryListing listing;
    if (!platform::OpenListing(directory, mask, &listing)) return;
    platform::DirectoryEntry entry;
    while (*flag == 1 && platform::NextListingEntry(&listing, &entry)) {
        if (entry.kind == platform::EntryKind::Directory) continue;
        if (!AppendName(directory, length, entry.name, false)) {
            Fail(flag);  // a name the removal cannot spell stops it, as any failure
            break;
        }
        const int gone = entry.kind == platform::EntryKind::Link ? platform::RemoveLinkAt(directory)
                                                                 : DeleteTempFile(directory);
        directory[length] = '\0';
        if (gone != 1) Fail(flag);
    }
    platform::CloseListing(&listing);
}

// Then every subdirectory but "." and "..", emptied and removed.
void RemoveSubdirectories(char* directory, size_t length, const char* mask, int* flag) {
    platform::DirectoryListing listing;
    if (!platform::OpenListing(directory, "*.*", &listing)) return;
    platform::DirectoryEntry entry;
    while (*flag == 1 && platform::NextListingEntry(&listing, &entry)) {
        if (entry.kind != platform::EntryKind::Directory || IsDotOrDotDot(entry.name)) continue;
        if (!AppendName(directory, length, entry.name, true)) {
            Fail(flag);
            break;
        }
        if (RemoveDirContents(directory, mask) != 1) {
            *flag = 0;
        } else {
            directory[std::strlen(directory) - 1] = '\0';  // without its trailing separator
            if (!platform::RemoveDirectoryAt(directory)) Fail(flag);
        }
        directory[length] = '\0';
    }
    platform::CloseListing(&listing);
}

}  // namespace

int RemoveDirTree(const char* directory, const char* mask) {
    runState.archive.removeResult = 1;
    char path[kRemovePathSize];
    const size_t length = strnlen(directory, kRemovePathSize);
    if (length < kShortestRemovablePath || length >= kRemovePathSize - 1) return 0;
    std::memcpy(path, directory, length + 1);
    if (path[length - 1] != kSeparator) {
        path[length] = kSeparator;
        path[length + 1] = '\0';
    }
    RemoveDirContents(path, mask);
    // The caller's path once more, without a trailing separator.
    std::memcpy(path, directory, length + 1);
    size_t bare = length;
    while (bare > 0 && path[bare - 1] == kSeparator) path[--bare] = '\0';
    if (bare > kShortestRemovablePath - 1 && !platform::RemoveDirectoryAt(path)) runState.archive.removeResult = 0;
    return runState.archive.removeResult;
}

int RemoveDirContents(char* directory, const char* mask) {
    int flag = 1;
    const size_t length = std::strlen(directory);
    RemoveFiles(directory, length, mask, &flag);
    if (flag == 1) RemoveSubdirectories(directory, length, mask, &flag);
    directory[length] = '\0';
    return flag;
}

int IsPlainFile(const char* path) {
    const platform::EntryKind kind = platform::GetEntryKind(path);
    return kind == platform::EntryKind::File ? 1 : 0;
}

int DeleteTempFile(const char* path) {
    // A FIFO, socket or device has nothing to wipe and is never opened.
    if (platform::GetEntryKind(path) == platform::EntryKind::Other) return platform::DeleteFileAt(path);
    if (!IsPlainFile(path)) return 1;
    uint32_t attributes = 0;
    if (platform::GetAttributes(path, &attributes))
        platform::SetAttributes(path, attributes & ~platform::kAttributeReadOnly);
    if (runState.archive.passwordUsed == 1) return WipeFile(path, 1);
    return platform::DeleteFileAt(path);
}

int WipeFile(const char* path, int passes) {
    if (!IsPlainFile(path)) return 1;
    platform::SetAttributes(path, platform::kAttributeArchive);
    intptr_t file = platform::OpenForOverwrite(path, 0);
    if (file == -1) return 0;
    uint64_t size = 0;
    if (!platform::GetFileSize64(file, &size)) {
        platform::CloseFileHandle(file);
        return 0;
    }
    uint8_t* buffer = runState.archive.wipeBuffer;
    constexpr uint32_t kBuffer = kWipeBufferSize;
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
        file = platform::OpenForOverwrite(path, 1);
        if (file == -1) return 0;
        written = OverwriteFile(file, buffer, kBuffer, chunk);
        platform::CloseFileHandle(file);
        if (!written) return 0;
        file = platform::OpenForOverwrite(path, 0);
        if (file == -1) return 0;
    }
    platform::CloseFileHandle(file);
    return platform::DeleteFileAt(path);
}

int OverwriteFile(intptr_t file, const uint8_t* buffer, uint32_t bufferSize, uint64_t total) {
    if (!platform::SeekToStart(file)) return 0;
    while (total > 0) {
        const uint32_t count = total < bufferSize ? static_cast<uint32_t>(total) : bufferSize;
        uint32_t written = 0;
        // A write that makes no progress would loop for ever: it counts as failed.
        if (!platform::WriteBytes(file, buffer, count, &written) || written == 0 || written > count) return 0;
        total -= written;
    }
    return 1;
}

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
