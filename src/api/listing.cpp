// The members of an archive, extracted once and listed to be searched as files.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "api/search_api.h"
#include "archive/extract.h"
#include "archive/remove.h"
#include "platform/platform.h"

namespace trawl {
namespace {

// One listed member: its name in the archive and its extracted file, UTF-8.
struct MemberEntry {
    // Both strings are blocks of their own, released by FreeEntries. `name` uses '/' on every
    // platform, while `path` keeps the platform's separator so that the file can be opened by it.
    char* name;
    char* path;
};

}  // namespace
}  // namespace trawl

// The handle the host holds: trawl_list_members_v2 creates and fills it, trawl_members_free ends
// it, and the functions between only read it.
struct trawl_members {
    char directory[trawl::kPathBufferSize];  // the extraction directory, in the platform's encoding
    char directoryUtf8[trawl::kPathBufferSize * 3];
    // Kept from the extraction until the removal, where it decides whether the files are wiped.
    int32_t passwordUsed;
    trawl::MemberEntry* entries;
    uint64_t count;
    uint64_t capacity;
};

namespace trawl {
namespace {

// Only the first `count` entries hold strings, so a list abandoned halfway is released correctly
// too.
void FreeEntries(trawl_members& members) {
    for (uint64_t i = 0; i < members.count; ++i) {
        platform::Release(members.entries[i].name);
        platform::Release(members.entries[i].path);
    }
    platform::Release(members.entries);
    members.entries = nullptr;
    members.count = members.capacity = 0;
}

// `relative` (the platform's encoding and separator) as a member: its name
// with '/' and its full path, both UTF-8.
int32_t AddMember(trawl_members& members, const char* relative, trawl_error* error) {
    if (members.count == members.capacity) {
        // Room grows 16, 32, 64 and so on, which keeps the copying proportional to the number of
        // members.
        const uint64_t capacity = members.capacity == 0 ? 16 : members.capacity * 2;
        if (capacity > SIZE_MAX / sizeof(MemberEntry)) return Report(error, TRAWL_ERR_NO_MEMORY, -1);
        // The result goes into a local first: if it is null, `entries` and `capacity` still
        // describe the old array, which FreeEntries needs.
        auto* grown = static_cast<MemberEntry*>(
            platform::Reallocate(members.entries, static_cast<size_t>(capacity) * sizeof(MemberEntry)));
        if (grown == nullptr) return Report(error, TRAWL_ERR_NO_MEMORY, -1);
        members.entries = grown;
        members.capacity = capacity;
    }
    // A UTF-8 character takes at most three bytes per ANSI byte.
    const size_t room = std::strlen(relative) * 3 + 1;
    char* name = static_cast<char*>(platform::AllocateZeroed(room));
    char* path = static_cast<char*>(platform::AllocateZeroed(std::strlen(members.directoryUtf8) + 1 + room));
    if (name == nullptr || path == nullptr) {
        platform::Release(name);
        platform::Release(path);
        return Report(error, TRAWL_ERR_NO_MEMORY, -1);
    }
    // A result of 0 means failure, so an empty name is not converted at all; the zeroed buffer
    // already holds the empty string.
    if (relative[0] != '\0' && platform::AnsiToUtf8Name(relative, name, room) == 0) {
        platform::Release(name);
        platform::Release(path);
        return Report(error, TRAWL_ERR_ARCHIVE, -1, "a member's name cannot be converted to UTF-8");
    }
    // The path is built before the loop below changes the separators in `name`, so it keeps the
    // platform's own.
    std::snprintf(path, std::strlen(members.directoryUtf8) + 1 + room, "%s%c%s", members.directoryUtf8,
                  platform::kPathSeparator, name);
    for (char* c = name; *c != '\0'; ++c)
        if (*c == platform::kPathSeparator) *c = '/';
    // From here the list owns both strings; every earlier failure had to release them itself.
    members.entries[members.count++] = MemberEntry{name, path};
    return TRAWL_OK;
}

// Matches exactly "." and "..", so a member called ".a" or "..." is still listed. Descending into
// either of the two would never end.
bool IsDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The longest path a member is listed under: the longest path the system
// opens natively (PATH_MAX). The listing and the removal walk relative to
// directory handles and reach deeper files too, so a longer path fails the
// listing and still leaves nothing behind.
constexpr size_t kListedPathSize = 4096;

// Lists the files of the held `directory`, whose path is `path`
// (kListedPathSize bytes, ending with the separator, `rootLength` bytes of it
// the extraction directory's).
int32_t ListFiles(trawl_members& members, const platform::DirectoryHandle& directory, char* path, size_t rootLength,
                  trawl_error* error) {
    platform::DirectoryListing listing;
    if (!platform::OpenListingIn(directory, "*", &listing))
        return Report(error, TRAWL_ERR_ARCHIVE, -1, "a member's directory cannot be read");
    // `path` is one buffer shared by all levels of the recursion; each level appends at its own
    // `length` and cuts back to it.
    const size_t length = std::strlen(path);
    int32_t code = TRAWL_OK;
    platform::DirectoryEntry entry;
    while (code == TRAWL_OK && platform::NextListingEntry(&listing, &entry)) {
        if (IsDotOrDotDot(entry.name)) continue;
        // Entries of other kinds are passed over without failing the listing.
        if (entry.kind != platform::EntryKind::Directory && entry.kind != platform::EntryKind::File) continue;
        const size_t nameLength = std::strlen(entry.name);
        // The 2 leaves room for a separator and the terminator, whether or not the entry is a
        // directory. With 4000 bytes in `path`, a name of 94 bytes still fits and one of 95 fails.
        if (length + nameLength + 2 > kListedPathSize) {
            code = Report(error, TRAWL_ERR_ARCHIVE, -1, "a member's path is too long");
            break;
        }
        std::memcpy(path + length, entry.name, nameLength + 1);
        if (entry.kind == platform::EntryKind::File) {
            // Skipping the root leaves the name inside the archive: with "/tmp/x/" as root,
            // `rootLength` is 7 and "/tmp/x/docs/a.txt" is added as "docs/a.txt".
            code = AddMember(members, path + rootLength, error);
        } else {
            path[length + nameLength] = platform::kPathSeparator;
            path[length + nameLength + 1] = '\0';
            platform::DirectoryHandle child;
            if (!platform::OpenChildDirectory(directory, entry.name, &child)) {
                code = Report(error, TRAWL_ERR_ARCHIVE, -1, "a member's directory cannot be read");
            } else {
                code = ListFiles(members, child, path, rootLength, error);
                platform::CloseDirectoryHandle(&child);
            }
        }
        // Drops this entry's name and whatever the recursion appended, so the next entry starts
        // from this directory again.
        path[length] = '\0';
    }
    // Errors leave the loop through `code` rather than by returning, so the listing is closed on
    // every way out.
    platform::CloseListing(&listing);
    return code;
}

// Compares bytes, so "B" sorts before "a" whatever the locale.
bool NameBefore(const MemberEntry& left, const MemberEntry& right) { return std::strcmp(left.name, right.name) < 0; }

}  // namespace
}  // namespace trawl

using namespace trawl;

// Extracts first, then walks the extracted files and sorts them. A null `member` stands for the
// archive itself, while an empty one is refused; `*out` is set only on success and is null after
// any failure that had an `out` to write to.
extern "C" TRAWL_API int32_t trawl_list_members_v2(const char* archive, const char* member,
                                                   const trawl_member_options* options, trawl_members** out,
                                                   trawl_error* error) {
    if (out != nullptr) *out = nullptr;
    if (error != nullptr) Report(error, TRAWL_OK, -1);
    if (archive == nullptr || out == nullptr || (member != nullptr && member[0] == '\0'))
        return Report(error, TRAWL_ERR_INVALID, -1);
    trawl_member_options taken;
    if (!TakeMemberOptions(options, &taken, error)) return TRAWL_ERR_INVALID;
    // Zeroed memory is already a valid empty list, so trawl_members_free can take it at any later
    // step.
    auto* members = static_cast<trawl_members*>(platform::AllocateZeroed(sizeof(trawl_members)));
    if (members == nullptr) return Report(error, TRAWL_ERR_NO_MEMORY, -1);
    if (const int32_t code =
            Extract(archive, member != nullptr ? member : "", taken, members->directory, &members->passwordUsed, error)) {
        // Only the record is released here: without a successful extraction there is no directory
        // for trawl_members_free to remove.
        platform::Release(members);
        return code;
    }
    char walked[kListedPathSize] = {};
    // Counts the separator that is appended to the directory below.
    const size_t rootLength = std::strlen(members->directory) + 1;
    int32_t code = TRAWL_OK;
    if (platform::AnsiToUtf8Name(members->directory, members->directoryUtf8, sizeof members->directoryUtf8) == 0 ||
        rootLength + 1 > sizeof walked) {
        code = Report(error, TRAWL_ERR_ARCHIVE, -1, "the temporary directory's name cannot be converted");
    } else {
        std::snprintf(walked, sizeof walked, "%s%c", members->directory, platform::kPathSeparator);
        platform::DirectoryHandle root;
        if (!platform::OpenDirectoryHandle(members->directory, &root)) {
            code = Report(error, TRAWL_ERR_ARCHIVE, -1, "the temporary directory cannot be read");
        } else {
            code = ListFiles(*members, root, walked, rootLength, error);
            platform::CloseDirectoryHandle(&root);
        }
    }
    if (code != TRAWL_OK) {
        // Removes the extracted files along with the list. The reported error stays as it is,
        // since the removal is not given it.
        trawl_members_free(members, 0);
        return code;
    }
    // Done before the list is handed out, so an index means the same member for as long as the
    // list lives.
    std::sort(members->entries, members->entries + members->count, NameBefore);
    *out = members;
    return TRAWL_OK;
}

extern "C" TRAWL_API int32_t trawl_list_members(const char* archive, const char* member, uint32_t flags,
                                                trawl_members** out, trawl_error* error) {
    if (out != nullptr) *out = nullptr;
    // Flags are checked before the options are built; the password callback stays null, so this
    // form supplies no passwords.
    if ((flags & ~TRAWL_NO_PASSWORD_PROMPT) != 0) return Report(error, TRAWL_ERR_INVALID, -1);
    trawl_member_options options{};
    options.size = sizeof options;
    options.flags = flags;
    return trawl_list_members_v2(archive, member, &options, out, error);
}

extern "C" TRAWL_API uint64_t trawl_members_count(const trawl_members* members) {
    return members != nullptr ? members->count : 0;
}

// An index past the end gives null. The string belongs to the list and ends with
// trawl_members_free.
extern "C" TRAWL_API const char* trawl_members_name(const trawl_members* members, uint64_t index) {
    return members != nullptr && index < members->count ? members->entries[index].name : nullptr;
}

extern "C" TRAWL_API const char* trawl_members_path(const trawl_members* members, uint64_t index) {
    return members != nullptr && index < members->count ? members->entries[index].path : nullptr;
}

// A host that keeps the files must copy this string before freeing the list.
extern "C" TRAWL_API const char* trawl_members_directory(const trawl_members* members) {
    return members != nullptr ? members->directoryUtf8 : nullptr;
}

extern "C" TRAWL_API int32_t trawl_members_password_used(const trawl_members* members) {
    return members != nullptr ? members->passwordUsed : 0;
}

// A nonzero `keep` leaves the extracted files, and their later removal, to the caller.
extern "C" TRAWL_API void trawl_members_free(trawl_members* members, int32_t keep) {
    if (members == nullptr) return;
    // Comes before the release because it reads the directory from the record. It takes the
    // extraction lock, so it waits for an extraction running on another thread.
    if (keep == 0) RemoveExtraction(members->directory, members->passwordUsed);
    FreeEntries(*members);
    platform::Release(members);
}
