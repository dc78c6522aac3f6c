// Temporary directories, their listings and the removal of what they hold.
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/fault_injection.h"
#include "platform/platform.h"
#include "platform/posix/directory_handle.h"

namespace trawl::platform {
namespace {

// What `name` in the directory `at` is (AT_FDCWD: a path), not following a final link.
EntryKind KindAt(int at, const char* name) {
    struct stat info;
    // Any lookup failure gives None, a refused permission as much as a missing name, so None does
    // not prove that the name is free.
    if (fstatat(at, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::None;
    if (S_ISLNK(info.st_mode)) return EntryKind::Link;
    if (S_ISDIR(info.st_mode)) return EntryKind::Directory;
    if (!S_ISREG(info.st_mode)) return EntryKind::Other;
    return EntryKind::File;
}

EntryKind KindOf(const char* path) { return KindAt(AT_FDCWD, path); }


// "*.*" means every entry, as FindFirstFileA treats it.
bool MaskMatches(const char* mask, const char* name) {
    // fnmatch would take "*.*" literally and demand a dot, refusing a name such as "README". Both
    // masks also let names with a leading period through, "." and ".." included, while FNM_PERIOD
    // below keeps "*.txt" from matching ".a.txt".
    if (std::strcmp(mask, "*.*") == 0 || std::strcmp(mask, "*") == 0) return true;
    return fnmatch(mask, name, FNM_PERIOD) == 0;
}

}  // namespace

size_t GetTempDirectory(char* out, size_t limit) {
    out[0] = '\0';
    if (fault::ShouldFail(fault::Call::TempPath)) return 0;
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset, which also keeps base[length - 1] below from indexing
    // before the string.
    if (base == nullptr || base[0] == '\0') base = "/tmp";
    const size_t length = std::strlen(base);
    // Like GetTempPathA: the path with a trailing separator, or the length it
    // would need when it does not fit.
    const size_t needed = length + (base[length - 1] == '/' ? 0 : 1);
    if (needed > limit) return needed;
    std::memcpy(out, base, length);
    // For "/tmp" needed is 5 and this adds the separator at index 4; for "/tmp/" it is also 5 and
    // the same slash is written over itself.
    out[needed - 1] = '/';
    out[needed] = '\0';
    return needed;
}

EntryKind GetEntryKind(const char* path) { return KindOf(path); }

int CreateDirectoryAt(const char* path) {
    if (fault::ShouldFail(fault::Call::MakeDirectory)) return 0;
    // Owner-only access, which the umask can narrow but not widen. A path that already exists
    // gives 0, like every other failure.
    return mkdir(path, 0700) == 0 ? 1 : 0;
}

int RemoveDirectoryAt(const char* path) {
    if (fault::ShouldFail(fault::Call::RemoveDir)) return 0;
    // rmdir takes only an empty directory, so what it holds has to be removed first.
    return rmdir(path) == 0 ? 1 : 0;
}

int DeleteFileAt(const char* path) {
    if (fault::ShouldFail(fault::Call::DeletePath)) return 0;
    return unlink(path) == 0 ? 1 : 0;
}

int RemoveLinkAt(const char* path) {
    // A missing path has kind None and so returns 0 here, before anything is deleted.
    if (KindOf(path) != EntryKind::Link) return 0;
    return DeleteFileAt(path);  // unlink removes the link, never its target
}

namespace {

int GetAttributesAt(int at, const char* name, uint32_t* attributes) {
    struct stat info;
    if (fstatat(at, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return 0;
    // The status is the link's own, so a link to a directory is reported as an archive entry, not
    // as a directory.
    uint32_t value = S_ISDIR(info.st_mode) ? kAttributeDirectory : kAttributeArchive;
    // Only the owner's write bit counts: mode 0464 is read-only here although its group may write.
    if ((info.st_mode & S_IWUSR) == 0) value |= kAttributeReadOnly;
    *attributes = value;
    return 1;
}

int SetAttributesAt(int at, const char* name, uint32_t attributes) {
    struct stat info;
    // Links are never changed: chmod would follow them to their target.
    if (fstatat(at, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(info.st_mode)) return 0;
    // Keeps the permission, set-id and sticky bits and drops the file type.
    mode_t mode = info.st_mode & 07777;
    // Setting and clearing read-only is not a round trip: 0664 becomes 0444, and clearing then
    // gives 0644, without the group's write bit.
    if ((attributes & kAttributeReadOnly) != 0) mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    else mode |= S_IWUSR;
    return fchmodat(at, name, mode, 0) == 0 ? 1 : 0;
}

}  // namespace

int GetAttributes(const char* path, uint32_t* attributes) { return GetAttributesAt(AT_FDCWD, path, attributes); }
int SetAttributes(const char* path, uint32_t attributes) { return SetAttributesAt(AT_FDCWD, path, attributes); }

int OpenListing(const char* directory, const char* mask, DirectoryListing* listing) {
    *listing = DirectoryListing{};
    const size_t directoryLength = strnlen(directory, sizeof listing->directory);
    const size_t maskLength = strnlen(mask, sizeof listing->mask);
    // A length equal to the array's size means no terminator was found within it, so passing this
    // check leaves room for the terminator that the copies below include.
    if (directoryLength >= sizeof listing->directory || maskLength >= sizeof listing->mask) return 0;
    DIR* dir = opendir(directory);
    if (dir == nullptr) return 0;
    std::memcpy(listing->directory, directory, directoryLength + 1);
    std::memcpy(listing->mask, mask, maskLength + 1);
    listing->handle = reinterpret_cast<intptr_t>(dir);
    return 1;
}

// Returns 0 at the end of the directory and on a read error alike. An entry that vanishes after it
// was read is still returned, with kind None.
int NextListingEntry(DirectoryListing* listing, DirectoryEntry* entry) {
    if (listing->handle == 0) return 0;
    DIR* dir = reinterpret_cast<DIR*>(listing->handle);
    while (const dirent* found = readdir(dir)) {
        const size_t nameLength = std::strlen(found->d_name);
        // A name too long for the entry is skipped rather than cut, since a cut name could denote
        // another file.
        if (nameLength >= sizeof entry->name || !MaskMatches(listing->mask, found->d_name)) continue;
        char path[sizeof listing->directory + sizeof entry->name];
        const size_t directoryLength = std::strlen(listing->directory);
        std::memcpy(path, listing->directory, directoryLength);
        // No separator is put in between, so the directory given to OpenListing must end in one:
        // "/tmp/" and "a" make "/tmp/a", but "/tmp" and "a" make "/tmpa".
        std::memcpy(path + directoryLength, found->d_name, nameLength + 1);
        std::memcpy(entry->name, found->d_name, nameLength + 1);
        // A listing from OpenListingIn stores no directory path, so its names are looked up
        // relative to the stream's own descriptor.
        entry->kind = listing->inHandle ? KindAt(dirfd(dir), found->d_name) : KindOf(path);
        return 1;
    }
    return 0;
}

void CloseListing(DirectoryListing* listing) {
    if (listing->handle != 0) closedir(reinterpret_cast<DIR*>(listing->handle));
    // Makes a second close do nothing and a later NextListingEntry return 0.
    listing->handle = 0;
}

int OpenDirectoryHandle(const char* path, DirectoryHandle* out) {
    *out = DirectoryHandle{};
    // Unlike OpenChildDirectory, this follows a final link in the path to the directory it names.
    const int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    out->handle = HandleOf(fd);
    return 1;
}

int OpenChildDirectory(const DirectoryHandle& parent, const char* name, DirectoryHandle* out) {
    *out = DirectoryHandle{};
    // O_NOFOLLOW: a link in the directory's place is never entered.
    const int fd = openat(Descriptor(parent), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 0;
    out->handle = HandleOf(fd);
    return 1;
}

void CloseDirectoryHandle(DirectoryHandle* directory) {
    if (directory->handle != 0) close(Descriptor(*directory));
    directory->handle = 0;
}

int OpenListingIn(const DirectoryHandle& directory, const char* mask, DirectoryListing* listing) {
    *listing = DirectoryListing{};
    const size_t maskLength = strnlen(mask, sizeof listing->mask);
    if (maskLength >= sizeof listing->mask) return 0;
    // The listing reads through a descriptor of its own, which shares the
    // handle's position in the directory: it starts again from the first entry.
    const int fd = fcntl(Descriptor(directory), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return 0;
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        // A failed fdopendir leaves the descriptor with the caller; after a success the stream
        // owns it and closedir closes it.
        close(fd);
        return 0;
    }
    rewinddir(dir);
    std::memcpy(listing->mask, mask, maskLength + 1);
    listing->handle = reinterpret_cast<intptr_t>(dir);
    listing->inHandle = 1;
    return 1;
}

EntryKind GetEntryKindIn(const DirectoryHandle& directory, const char* name) {
    return KindAt(Descriptor(directory), name);
}

int RemoveDirectoryIn(const DirectoryHandle& directory, const char* name) {
    if (fault::ShouldFail(fault::Call::RemoveDir)) return 0;
    // AT_REMOVEDIR makes unlinkat act as rmdir, for empty directories only.
    return unlinkat(Descriptor(directory), name, AT_REMOVEDIR) == 0 ? 1 : 0;
}

int DeleteFileIn(const DirectoryHandle& directory, const char* name) {
    if (fault::ShouldFail(fault::Call::DeletePath)) return 0;
    return unlinkat(Descriptor(directory), name, 0) == 0 ? 1 : 0;
}

int RemoveLinkIn(const DirectoryHandle& directory, const char* name) {
    if (KindAt(Descriptor(directory), name) != EntryKind::Link) return 0;
    return DeleteFileIn(directory, name);  // unlinkat removes the link, never its target
}

int GetAttributesIn(const DirectoryHandle& directory, const char* name, uint32_t* attributes) {
    return GetAttributesAt(Descriptor(directory), name, attributes);
}

int SetAttributesIn(const DirectoryHandle& directory, const char* name, uint32_t attributes) {
    return SetAttributesAt(Descriptor(directory), name, attributes);
}

}  // namespace trawl::platform
