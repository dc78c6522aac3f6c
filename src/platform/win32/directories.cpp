// Temporary directories, their listings and the removal of what they hold.
#include <cstring>
#include <cwchar>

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

// A wide listing's entry with its name in the ANSI code page, in which the
// handle functions take it back; a name without an ANSI form comes out with
// replacement characters and then names nothing (its removal fails, as a
// name the ANSI functions cannot spell always did).
void CopyWideEntry(const WIN32_FIND_DATAW& data, DirectoryEntry* entry) {
    const int written = WideCharToMultiByte(CP_ACP, 0, data.cFileName, -1, entry->name,
                                            static_cast<int>(sizeof entry->name), nullptr, nullptr);
    if (written <= 0) entry->name[0] = '\0';
    entry->kind = KindFromAttributes(data.dwFileAttributes);
}

// ---- Directory handles: extended-length paths -----------------------------
// A handle holds a block of the engine's heap with the directory's wide path
// in the extended-length form ("\\?\C:\...\", "\\?\UNC\server\share\...\"),
// ending with a backslash; the functions below append one component to it.
const wchar_t* HeldPath(const DirectoryHandle& directory) {
    return reinterpret_cast<const wchar_t*>(directory.handle);
}

// `base`, then `name` (ANSI) and, when asked, a backslash, in a fresh block;
// null when out of memory or when the name has no wide form.
wchar_t* Joined(const wchar_t* base, const char* name, bool separator) {
    const size_t baseLength = std::wcslen(base);
    const int nameUnits = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name, -1, nullptr, 0);  // with its NUL
    if (nameUnits <= 0) return nullptr;
    const size_t units = baseLength + static_cast<size_t>(nameUnits) + (separator ? 1 : 0);
    auto* joined = static_cast<wchar_t*>(AllocateZeroed(units * sizeof(wchar_t)));
    if (joined == nullptr) return nullptr;
    std::memcpy(joined, base, baseLength * sizeof(wchar_t));
    MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name, -1, joined + baseLength, nameUnits);
    if (separator) joined[units - 2] = L'\\';
    return joined;
}

// The extended-length form of `path` (ANSI, absolute or relative), with a
// trailing backslash, in a fresh block; null on failure.
wchar_t* ExtendedPath(const char* path) {
    const int units = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    if (units <= 0) return nullptr;
    auto* wide = static_cast<wchar_t*>(AllocateZeroed(static_cast<size_t>(units) * sizeof(wchar_t)));
    if (wide == nullptr) return nullptr;
    MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, wide, units);
    const DWORD fullUnits = GetFullPathNameW(wide, 0, nullptr, nullptr);
    auto* full = fullUnits > 0 ? static_cast<wchar_t*>(AllocateZeroed(fullUnits * sizeof(wchar_t))) : nullptr;
    const bool resolved = full != nullptr && GetFullPathNameW(wide, fullUnits, full, nullptr) < fullUnits;
    Release(wide);
    if (!resolved) {
        Release(full);
        return nullptr;
    }
    // "\\?\" before a drive path, "\\?\UNC\" in place of a UNC path's "\\";
    // a path already in the form stays.
    const bool extended = std::wcsncmp(full, L"\\\\?\\", 4) == 0;
    const bool unc = !extended && std::wcsncmp(full, L"\\\\", 2) == 0;
    const wchar_t* prefix = extended ? L"" : unc ? L"\\\\?\\UNC" : L"\\\\?\\";
    const wchar_t* rest = unc ? full + 1 : full;
    const size_t prefixLength = std::wcslen(prefix), restLength = std::wcslen(rest);
    const bool needsSeparator = restLength == 0 || rest[restLength - 1] != L'\\';
    auto* out = static_cast<wchar_t*>(
        AllocateZeroed((prefixLength + restLength + (needsSeparator ? 1 : 0) + 1) * sizeof(wchar_t)));
    if (out != nullptr) {
        std::memcpy(out, prefix, prefixLength * sizeof(wchar_t));
        std::memcpy(out + prefixLength, rest, restLength * sizeof(wchar_t));
        if (needsSeparator) out[prefixLength + restLength] = L'\\';
    }
    Release(full);
    return out;
}

// Runs `operation` on the wide path of `name` in `directory`; 0 when that
// path cannot be made.
template <typename Operation>
int WithEntryPath(const DirectoryHandle& directory, const char* name, Operation operation) {
    wchar_t* path = Joined(HeldPath(directory), name, false);
    if (path == nullptr) return 0;
    const int result = operation(path);
    Release(path);
    return result;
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
    if (listing->inHandle) {
        WIN32_FIND_DATAW wideData;
        if (!FindNextFileW(reinterpret_cast<HANDLE>(listing->handle), &wideData)) return 0;
        CopyWideEntry(wideData, entry);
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

int OpenDirectoryHandle(const char* path, DirectoryHandle* out) {
    *out = DirectoryHandle{};
    wchar_t* extended = ExtendedPath(path);
    if (extended == nullptr) return 0;
    const DWORD attributes = GetFileAttributesW(extended);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        Release(extended);
        return 0;
    }
    out->handle = reinterpret_cast<intptr_t>(extended);
    return 1;
}

int OpenChildDirectory(const DirectoryHandle& parent, const char* name, DirectoryHandle* out) {
    *out = DirectoryHandle{};
    wchar_t* child = Joined(HeldPath(parent), name, true);
    if (child == nullptr) return 0;
    // A junction or symbolic link in the directory's place is never entered.
    const DWORD attributes = GetFileAttributesW(child);
    if (attributes == INVALID_FILE_ATTRIBUTES || KindFromAttributes(attributes) != EntryKind::Directory) {
        Release(child);
        return 0;
    }
    out->handle = reinterpret_cast<intptr_t>(child);
    return 1;
}

void CloseDirectoryHandle(DirectoryHandle* directory) {
    Release(reinterpret_cast<void*>(directory->handle));
    directory->handle = 0;
}

int OpenListingIn(const DirectoryHandle& directory, const char* mask, DirectoryListing* listing) {
    *listing = DirectoryListing{};
    wchar_t* pattern = Joined(HeldPath(directory), mask, false);
    if (pattern == nullptr) return 0;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(pattern, &data);
    const DWORD why = find == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    Release(pattern);
    // Nothing matching the mask is an empty listing, not a failure.
    if (find == INVALID_HANDLE_VALUE) return why == ERROR_FILE_NOT_FOUND ? 1 : 0;
    listing->handle = reinterpret_cast<intptr_t>(find);
    listing->inHandle = 1;
    listing->pendingFirst = 1;
    CopyWideEntry(data, &listing->first);
    return 1;
}

EntryKind GetEntryKindIn(const DirectoryHandle& directory, const char* name) {
    EntryKind kind = EntryKind::None;
    WithEntryPath(directory, name, [&](const wchar_t* path) {
        const DWORD attributes = GetFileAttributesW(path);
        if (attributes != INVALID_FILE_ATTRIBUTES) kind = KindFromAttributes(attributes);
        return 1;
    });
    return kind;
}

int RemoveDirectoryIn(const DirectoryHandle& directory, const char* name) {
    if (fault::ShouldFail(fault::Call::RemoveDir)) return 0;
    return WithEntryPath(directory, name, [](const wchar_t* path) { return RemoveDirectoryW(path) ? 1 : 0; });
}

int DeleteFileIn(const DirectoryHandle& directory, const char* name) {
    if (fault::ShouldFail(fault::Call::DeletePath)) return 0;
    return WithEntryPath(directory, name, [](const wchar_t* path) { return DeleteFileW(path) ? 1 : 0; });
}

int RemoveLinkIn(const DirectoryHandle& directory, const char* name) {
    // As RemoveLinkAt: a directory junction or link goes with RemoveDirectoryW,
    // a file link with DeleteFileW; neither touches the target.
    uint32_t attributes = 0;
    if (!GetAttributesIn(directory, name, &attributes)) return 0;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return RemoveDirectoryIn(directory, name);
    return DeleteFileIn(directory, name);
}

int GetAttributesIn(const DirectoryHandle& directory, const char* name, uint32_t* attributes) {
    return WithEntryPath(directory, name, [&](const wchar_t* path) {
        const DWORD value = GetFileAttributesW(path);
        if (value == INVALID_FILE_ATTRIBUTES) return 0;
        *attributes = value;
        return 1;
    });
}

int SetAttributesIn(const DirectoryHandle& directory, const char* name, uint32_t attributes) {
    return WithEntryPath(directory, name,
                         [&](const wchar_t* path) { return SetFileAttributesW(path, attributes) ? 1 : 0; });
}

intptr_t OpenForOverwriteIn(const DirectoryHandle& directory, const char* name, int writeThrough) {
    if (fault::ShouldFail(fault::Call::OpenForOverwrite)) return -1;
    wchar_t* path = Joined(HeldPath(directory), name, false);
    if (path == nullptr) return -1;
    // As OpenForOverwrite: the existing file, for writing, shared with nobody.
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | (writeThrough ? FILE_FLAG_WRITE_THROUGH : 0);
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, flags, nullptr);
    Release(path);
    if (file == INVALID_HANDLE_VALUE) return -1;
    return reinterpret_cast<intptr_t>(file);
}

}  // namespace trawl::platform
