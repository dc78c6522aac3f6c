// The tree walk's view of a POSIX system.
#include <dirent.h>
#include <sched.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/tree.h"
#include "platform/posix/file_status.h"

namespace trawl::platform::tree {
namespace {

String Words(int code) { return std::strerror(code); }

Kind KindOfMode(mode_t mode) { return trawl::platform::posix::KindOfMode<Kind>(mode); }

Kind KindOfDirent(unsigned char type) {
    switch (type) {
        case DT_REG: return Kind::File;
        case DT_DIR: return Kind::Directory;
        case DT_LNK: return Kind::Link;
        case DT_FIFO: return Kind::Fifo;
        case DT_UNKNOWN: return Kind::Missing;  // the caller asks KindOf
        default: return Kind::Other;
    }
}

void Fill(const struct stat& info, Status* status) {
    status->kind = KindOfMode(info.st_mode);
    status->size = static_cast<uint64_t>(info.st_size);
    status->identity = Identity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

}  // namespace

bool StatPath(const String& path, bool follow, Status* status, String* error) {
    return trawl::platform::posix::StatPath(path, follow, status, error, Fill);
}

namespace {

// The listed entry `name` of directory-entry type `type` into *entry (its
// kind asked of the directory where the listing does not tell it); false for
// "." and "..", which no walk visits.
bool TakeEntry(const Directory& directory, const char* name, unsigned char type, DirectoryEntry* entry) {
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) return false;
    entry->name = name;
    entry->kind = KindOfDirent(type);
    if (entry->kind == Kind::Missing) entry->kind = directory.KindOf(entry->name, false, nullptr);
    entry->hiddenAttribute = false;
    return true;
}

}  // namespace

#if defined(__linux__)
// Linux: the directory is read with getdents64 straight into a buffer of the
// listing's own, sparing readdir's fcntl and fstat and half of its reads.
struct Listing {
    char buffer[64 * 1024];
    long filled = 0;
    long at = 0;
};
struct LinuxDirent {
    uint64_t inode;
    int64_t offset;
    unsigned short length;
    unsigned char type;
    char name[1];
};

namespace {

// A thread's listing buffer between two directories: the walk lists
// thousands, and allocating 64 KiB for each (with the heap's consolidation
// that a block of that size sets off) cost more than its reads. Freed when
// the thread ends.
struct SpareListing {
    Listing* listing = nullptr;
    ~SpareListing() { DeleteObject(listing); }
};
thread_local SpareListing spareListing;

Listing* TakeListing() {
    Listing* listing = spareListing.listing;
    if (listing == nullptr) return NewObject<Listing>();
    spareListing.listing = nullptr;
    listing->filled = 0;
    listing->at = 0;
    return listing;
}

void GiveBack(Listing* listing) {
    if (listing == nullptr) return;
    if (spareListing.listing == nullptr) spareListing.listing = listing;
    else DeleteObject(listing);
}

}  // namespace

Directory::~Directory() {
    GiveBack(static_cast<Listing*>(state_));
    if (handle_ >= 0) close(static_cast<int>(handle_));
}

bool Directory::OpenAt(int base, const String& name, const String& path, String* error) {
    const int fd = openat(base, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *error = Words(errno);
        return false;
    }
    state_ = TakeListing();
    if (state_ == nullptr) {
        close(fd);
        *error = "no memory for the listing";
        return false;
    }
    handle_ = fd;
    path_ = path;
    return true;
}

bool Directory::Next(DirectoryEntry* entry, String* error) {
    auto* listing = static_cast<Listing*>(state_);
    if (listing == nullptr) return false;  // listed to its end
    for (;;) {
        if (listing->at >= listing->filled) {
            const long got = syscall(SYS_getdents64, static_cast<int>(handle_), listing->buffer, sizeof listing->buffer);
            if (got < 0) *error = Words(errno);
            if (got <= 0) {
                // The buffer is not kept while the directory stays open for
                // opening its files and subdirectories.
                GiveBack(listing);
                state_ = nullptr;
                return false;
            }
            listing->filled = got;
            listing->at = 0;
        }
        const auto* found = reinterpret_cast<const LinuxDirent*>(listing->buffer + listing->at);
        listing->at += found->length;
        if (TakeEntry(*this, found->name, found->type, entry)) return true;
    }
}
#else
Directory::~Directory() {
    if (state_ != nullptr) closedir(static_cast<DIR*>(state_));
}

bool Directory::OpenAt(int base, const String& name, const String& path, String* error) {
    const int fd = openat(base, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *error = Words(errno);
        return false;
    }
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        *error = Words(errno);
        close(fd);
        return false;
    }
    state_ = dir;
    handle_ = fd;
    path_ = path;
    return true;
}

bool Directory::Next(DirectoryEntry* entry, String* error) {
    DIR* dir = static_cast<DIR*>(state_);
    for (;;) {
        errno = 0;
        const dirent* found = readdir(dir);
        if (found == nullptr) {
            if (errno != 0) *error = Words(errno);
            return false;
        }
        if (TakeEntry(*this, found->d_name, found->d_type, entry)) return true;
    }
}
#endif

bool Directory::Open(const String& path, String* error) { return OpenAt(AT_FDCWD, path, path, error); }

bool Directory::OpenBelow(const Directory& ancestor, const String& relative, const String& path, String* error) {
    return OpenAt(static_cast<int>(ancestor.handle_), relative, path, error);
}

bool Directory::GetIdentity(Identity* identity) const {
    struct stat info;
    if (fstat(static_cast<int>(handle_), &info) != 0) return false;
    *identity = Identity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    return true;
}

Kind Directory::KindOf(const String& name, bool follow, Identity* identity) const {
    struct stat info;
    if (fstatat(static_cast<int>(handle_), name.c_str(), &info, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
        return Kind::Missing;
    if (identity != nullptr)
        *identity = Identity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    return KindOfMode(info.st_mode);
}

File::~File() {
    if (owned_ && handle_ >= 0) close(static_cast<int>(handle_));
}

bool File::Open(const String& path, String* error) {
    const int fd = trawl::platform::posix::OpenForReading(path.c_str(), error);
    if (fd < 0) return false;
    handle_ = fd;
    owned_ = true;
    return true;
}

namespace {
// O_NOATIME spares the kernel the access-time bookkeeping of every file read
// (a search reads tens of thousands); it is refused (EPERM) for a file of
// another owner, and after the first refusal it is not tried again.
std::atomic<bool> noAccessTime{true};
}  // namespace

bool File::OpenListed(const Directory* directory, const String& name, const String& path,
                      String* error) {
    constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    auto open = [&](int flags) {
        return directory != nullptr ? openat(static_cast<int>(directory->Native()), name.c_str(), flags)
                                    : ::open(path.c_str(), flags);
    };
    int fd = -1;
    if (noAccessTime.load(std::memory_order_relaxed)) {
        fd = open(kFlags | O_NOATIME);
        if (fd < 0 && errno == EPERM) noAccessTime.store(false, std::memory_order_relaxed);
    }
    if (fd < 0 && (errno == EPERM || !noAccessTime.load(std::memory_order_relaxed))) fd = open(kFlags);
    if (fd < 0) {
        *error = Words(errno);
        return false;
    }
    handle_ = fd;
    owned_ = true;
    return true;
}

bool File::GetStatus(Status* status, String* error) const {
    struct stat info;
    if (fstat(static_cast<int>(handle_), &info) != 0) {
        *error = Words(errno);
        return false;
    }
    Fill(info, status);
    return true;
}

int64_t File::ReadAt(uint64_t offset, void* buffer, size_t size, String* error) const {
    return trawl::platform::posix::ReadAt(static_cast<int>(handle_), offset, buffer, size, error, [] { return true; });
}

int64_t File::ReadOnceAt(uint64_t offset, void* buffer, size_t size, String* error) const {
    for (;;) {
        const ssize_t got = pread(static_cast<int>(handle_), buffer, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) *error = Words(errno);
        return got;
    }
}

int64_t File::ReadNext(void* buffer, size_t size, String* error) const {
    for (;;) {
        const ssize_t got = read(static_cast<int>(handle_), buffer, size);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) *error = Words(errno);
        return got;
    }
}

bool File::OpenNamed(const String& path, String* error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        *error = Words(errno);
        return false;
    }
    handle_ = fd;
    owned_ = true;
    return true;
}

int64_t File::ReadStream(void* buffer, size_t size, const std::atomic<bool>& stop, String* error) const {
    const int fd = static_cast<int>(handle_);
    for (;;) {
        if (stop.load(std::memory_order_relaxed)) {
            *error = "stopped";
            return -1;
        }
        // A FIFO without a writer yet reports nothing (not even a hang-up)
        // until one comes, so the wait is for its writer too.
        pollfd wanted{fd, POLLIN, 0};
        const int ready = poll(&wanted, 1, kStreamWaitMs);
        if (ready < 0 && errno != EINTR) {
            *error = Words(errno);
            return -1;
        }
        if (ready <= 0) continue;
        const ssize_t got = read(fd, buffer, size);
        if (got >= 0) return got;
        if (errno == EINTR || errno == EAGAIN) continue;
        *error = Words(errno);
        return -1;
    }
}

void WakeStreamReaders(const std::atomic<bool>&) {}

void PrepareWalkWorker(bool privateDescriptors) {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&blocked, signal);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
#if defined(__linux__)
    if (privateDescriptors) unshare(CLONE_FILES);  // when it fails, the shared table still works, only slower
#else
    (void)privateDescriptors;
#endif
}

String CurrentDirectory() {
    char path[4096];
    return getcwd(path, sizeof path) != nullptr ? String(path) : String(".");
}

}  // namespace trawl::platform::tree
