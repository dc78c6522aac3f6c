#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/fault_injection.h"
#include "platform/platform.h"
#include "platform/posix/open_regular.h"

namespace trawl::platform {
namespace {
void CopyBaseName(const char* path, char* out, size_t capacity) {
    const char* slash = std::strrchr(path, '/');
    const char* name = slash != nullptr ? slash + 1 : path;
    size_t length = std::strlen(name);
    if (length >= capacity) length = capacity - 1;
    std::memcpy(out, name, length);
    out[length] = '\0';
}
}  // namespace

int FindFileEntry(const char* path, FileEntry* entry) {
    struct stat info;
    if (path[0] == '\0' || stat(path, &info) != 0) return 0;
    std::memset(entry, 0, sizeof *entry);
    entry->dwFileAttributes = S_ISDIR(info.st_mode) ? kAttributeDirectory : kAttributeArchive;
    if ((info.st_mode & S_IWUSR) == 0) entry->dwFileAttributes |= kAttributeReadOnly;
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    entry->nFileSizeLow = static_cast<uint32_t>(size);
    entry->nFileSizeHigh = static_cast<uint32_t>(size >> 32);
    CopyBaseName(path, entry->cFileName, sizeof entry->cFileName);
    return 1;
}

int MapFileReadOnly(const char* path, MappedView* view) {
    *view = MappedView{};
    if (fault::ShouldFail(fault::Call::OpenFile)) return 0;
    // Only a regular file is searched; a FIFO, socket or device is never waited for.
    struct stat info;
    const int fd = OpenRegularFile(path, O_RDONLY | O_CLOEXEC, &info);
    if (fd < 0) return 0;
    if (info.st_size <= 0) {
        close(fd);
        return 0;
    }
    const size_t size = static_cast<size_t>(info.st_size);
    void* base = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) {
        close(fd);
        return 0;
    }
    posix_madvise(base, size, POSIX_MADV_RANDOM);
    view->base = static_cast<const uint8_t*>(base);
    view->size = size;
    view->file = fd;
    return 1;
}

void UnmapFile(MappedView* view) {
    if (view->base == nullptr) return;
    munmap(const_cast<uint8_t*>(view->base), view->size);
    close(static_cast<int>(view->file));
    *view = MappedView{};
}

}  // namespace trawl::platform
