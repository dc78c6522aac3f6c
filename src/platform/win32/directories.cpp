// Temporary directories, their listings and the removal of what they hold.
#include <cstring>

#include "platform/fault_injection.h"
#include "platform/win32/win32.h"

namespace trawl::platform {
namespace {

EntryKind KindFromAttributes(DWORD attributes) {
    // A junction or a symbolic link is a reparse point; it is removed as a link
    // and never treated as the directory or file it points to.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return EntryKind::Link;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::Directory;
    return EntryKind::File;
}

void CopyEntry(const WIN32_FIND_DATAA& data, DirectoryEntry* entry) {
    std::memcpy(entry->name, data.cFileName, sizeof entry->name);
    entry->name[sizeof entry->name - 1] = '\0';
    entry->kind = KindFromAttributes(data.dwFileAttributes);
}

}  // namespace

size_t GetTempDirectory(char* out, size_t limit) {
    out[0] = '\0';
    if (fault::ShouldFail(fault::Call::TempPath)) return 0;
    return GetTempPathA(static_cast<DWORD>(limit), out);
}

EntryKind GetEntryKind(const char* path) {
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return EntryKind::None;
    return KindFromAttributes(attributes);
}

int CreateDirectoryAt(const char* path) {
    if (fault::ShouldFail(fault::Call::MakeDirectory)) return 0;
    return CreateDirectoryA(path, nullptr) ? 1 : 0;
}

int RemoveDirectoryAt(const char* path) {
    if (fault::ShouldFail(fault::Call::RemoveDir)) return 0;
    return RemoveDirectoryA(path) ? 1 : 0;
}

int DeleteFileAt(const char* path) {
    if (fault::ShouldFail(fault::Call::DeletePath)) return 0;
    return DeleteFileA(path) ? 1 : 0;
}

int RemoveLinkAt(const char* path) {
    // A directory junction or symbolic link goes with RemoveDirectoryA, a file
    // symbolic link with DeleteFileA; neither touches the target.
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return RemoveDirectoryAt(path);
    return DeleteFileAt(path);
}

int GetAttributes(const char* path, uint32_t* attributes) {
    const DWORD value = GetFileAttributesA(path);
    if (value == INVALID_FILE_ATTRIBUTES) return 0;
    *attributes = value;
    return 1;
}

int SetAttributes(const char* path, uint32_t attributes) { return SetFileAttributesA(path, attributes) ? 1 : 0; }

int OpenListing(const char* directory, const char* mask, DirectoryListing* listing) {
    *listing = DirectoryListing{};
    char pattern[352 + 64];
    const size_t directoryLength = strnlen(directory, sizeof listing->directory);
    const size_t maskLength = strnlen(mask, sizeof listing->mask);
    if (directoryLength + maskLength >= 352) return 0;
    std::memcpy(pattern, directory, directoryLength);
    std::memcpy(pattern + directoryLength, mask, maskLength + 1);
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(pattern, &data);
    if (find == INVALID_HANDLE_VALUE) return 0;
    listing->handle = reinterpret_cast<intptr_t>(find);
    listing->pendingFirst = 1;
    CopyEntry(data, &listing->first);
    return 1;
}

int NextListingEntry(DirectoryListing* listing, DirectoryEntry* entry) {
    if (listing->handle == 0) return 0;
    if (listing->pendingFirst) {
        listing->pendingFirst = 0;
        *entry = listing->first;
        return 1;
    }
    WIN32_FIND_DATAA data;
    if (!FindNextFileA(reinterpret_cast<HANDLE>(listing->handle), &data)) return 0;
    CopyEntry(data, entry);
    return 1;
}

void CloseListing(DirectoryListing* listing) {
    if (listing->handle != 0) FindClose(reinterpret_cast<HANDLE>(listing->handle));
    listing->handle = 0;
}

}  // namespace trawl::platform
