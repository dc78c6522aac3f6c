#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/fault_injection.h"
#include "platform/platform.h"
#include "platform/posix/scan_guard.h"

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

// The entry of `path` from its status.
void FillEntry(const char* path, const struct stat& info, FileEntry* entry) {
    std::memset(entry, 0, sizeof *entry);
    entry->dwFileAttributes = S_ISDIR(info.st_mode) ? kAttributeDirectory : kAttributeArchive;
    if ((info.st_mode & S_IWUSR) == 0) entry->dwFileAttributes |= kAttributeReadOnly;
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    entry->nFileSizeLow = static_cast<uint32_t>(size);
    entry->nFileSizeHigh = static_cast<uint32_t>(size >> 32);
    CopyBaseName(path, entry->cFileName, sizeof entry->cFileName);
}

int FindFileEntry(const char* path, FileEntry* entry) {
    struct stat info;
    if (path[0] == '\0' || stat(path, &info) != 0) return 0;
    FillEntry(path, info, entry);
    return 1;
}

namespace {

// Small files are read into the buffer: one read costs less than mapping,
// faulting in and unmapping a file of a few pages. Larger files are mapped a
// window at a time, the window unmapped before the next is mapped, so that
// resident memory stays at one window however long the file is, unless the
// mapping turns out slow.
// Measured on the 512 MiB benchmark corpus in the page cache (bench/run,
// in process): when the page cache holds the file in large folios (as after
// read-ahead, or writes in large blocks), mapped windows of 8 MiB search
// within 1-4 % of one view of the whole file (4 MiB: 6-7 %, 16 MiB: as fast,
// at twice the resident memory), while reading costs a copy that makes the
// search up to 2x slower. When it holds the file in small folios (written in
// small pieces, or split), mapping a window costs a page-table entry per
// 4 KiB (populating 8 MiB took 500 us against 10 us for large folios) and
// reading is 1.6x faster than any mapping, one view of the whole file
// included; so is reading a file that is not in the page cache at all. A
// file whose windows map slowly is read from then on.
constexpr size_t kReadWindow = 256 * 1024;
constexpr size_t kMappedWindow = 8 * 1024 * 1024;
constexpr uint64_t kMapFrom = kMappedWindow;  // files longer than this are mapped
// Mapping a window's pages takes about 1.3 us per MiB where the page cache
// holds large folios and 60-120 us where it holds small ones (more for pages
// not in the cache), while reading costs a copy of about 60 us per MiB but
// then scans from the processor's cache: on the 512 MiB corpus reading was
// the faster once about two fifths of the file lay in small folios. So once
// the windows mapped so far (two at least) took longer than this per MiB on
// average, the file is read. The average, not one window, decides: split
// folios are scattered through a file, and one slow window says little
// about the next (deciding window by window made a file with an eighth of
// its folios split 20 % slower).
constexpr uint64_t kSlowMappingNanosPerMiB = 40000;
constexpr uint64_t kWindowsBeforeJudging = 2;
// Windows end at multiples of 2 MiB in the file, so that the next one, which
// starts a few bytes before, covers whole 2 MiB blocks from its first page
// on: the kernel places the mapping so that such a block can be mapped
// through one page-directory entry when the page cache holds it as one large
// folio, instead of through 512 page-table entries. A multiple of every page
// size.
constexpr uint64_t kMapAlignment = 2 * 1024 * 1024;
size_t windowSizeSetting = 0;

// Reads file bytes from `offset` into `out` until `count` are in, the file
// ends or a read fails; the number read. *failed is set when a read failed.
size_t ReadFully(int fd, uint64_t offset, uint8_t* out, size_t count, bool* failed) {
    size_t done = 0;
    while (done < count) {
        const ssize_t got = pread(fd, out + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) *failed = true;
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    return done;
}

// A buffer of at least `needed` bytes; the old contents are not kept.
bool EnsureCapacity(SearchFile* file, size_t needed) {
    if (file->capacity >= needed) return true;
    // Not zeroed: every byte the scan reads was read from the file first.
    auto* buffer = static_cast<uint8_t*>(Reallocate(nullptr, needed));
    if (buffer == nullptr) return false;
    Release(file->buffer);
    file->buffer = buffer;
    file->capacity = needed;
    return true;
}

}  // namespace

void SetSearchWindowSize(size_t bytes) { windowSizeSetting = bytes; }

namespace {

void Describe(OpenFailure* failure, OpenProblem problem, int error) {
    failure->problem = problem;
    const char* words = error != 0 ? std::strerror(error) : "not a regular file";
    std::snprintf(failure->reason, sizeof failure->reason, "%s", words);
}

// Fills `file` for an open file whose status is `info` when it is a regular
// file; 0 (nothing changed) otherwise.
int TakeRegularFile(int fd, const struct stat& info, SearchFile* file, OpenFailure* failure) {
    if (!S_ISREG(info.st_mode)) {
        Describe(failure, OpenProblem::NotRegular, S_ISDIR(info.st_mode) ? EISDIR : 0);
        return 0;
    }
    // Read-ahead is doubled for files the windows walk through; a file one
    // read takes whole gains nothing from the extra call.
    if (static_cast<uint64_t>(info.st_size) > kReadWindow) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    *file = SearchFile{};
    file->file = fd + 1;  // 0 means none
    file->ownerThread = static_cast<int64_t>(gettid());
    file->size = static_cast<uint64_t>(info.st_size);
    // `mapping`: the mapped window's size, 0 when the file is read.
    file->mapping = file->size <= kMapFrom ? 0 : windowSizeSetting != 0 ? windowSizeSetting : kMappedWindow;
    file->windowSize = windowSizeSetting != 0 ? windowSizeSetting : kReadWindow;
    return 1;
}

int TakeRegularFile(int fd, SearchFile* file, OpenFailure* failure) {
    struct stat info;
    if (fstat(fd, &info) != 0) {
        Describe(failure, OpenProblem::Other, errno);
        return 0;
    }
    return TakeRegularFile(fd, info, file, failure);
}

// A regular file whose size reads 0 may still hold data: procfs, sysfs and
// some FUSE file systems make the text when it is read. So the search API
// reads it to its end, into a buffer of the file's own, and its size is what
// was read; a file that is empty costs one read and no buffer. 0 when a read
// or the buffer failed, with the buffer released.
int ReadUnsizedFile(int fd, SearchFile* file, OpenFailure* failure) {
    auto readAt = [fd](uint8_t* into, size_t count, size_t offset) {
        ssize_t got;
        do got = pread(fd, into, count, static_cast<off_t>(offset));
        while (got < 0 && errno == EINTR);
        return got;
    };
    uint8_t probe[4096];
    ssize_t got = readAt(probe, sizeof probe, 0);
    size_t filled = 0;
    while (got > 0) {
        if (filled + static_cast<size_t>(got) >= file->capacity) {  // room for this read and the next
            const size_t grown = file->capacity < kReadWindow ? kReadWindow : file->capacity * 2;
            auto* buffer = static_cast<uint8_t*>(Reallocate(file->buffer, grown));
            if (buffer == nullptr) {
                errno = ENOMEM;
                got = -1;
                break;
            }
            file->buffer = buffer;
            file->capacity = grown;
        }
        if (filled == 0) std::memcpy(file->buffer, probe, static_cast<size_t>(got));
        filled += static_cast<size_t>(got);
        got = readAt(file->buffer + filled, file->capacity - filled, filled);
    }
    if (got < 0) {
        Describe(failure, OpenProblem::Other, errno);
        Release(file->buffer);
        file->buffer = nullptr;
        file->capacity = 0;
        return 0;
    }
    file->size = filled;
    file->mapping = 0;
    if (file->windowSize < filled) file->windowSize = filled;  // one window, already read
    file->view = file->buffer;
    file->viewOffset = 0;
    file->viewSize = filled;
    return 1;
}

// The descriptor of `path` opened for reading, or -1 with *failure.
int OpenForReading(const char* path, OpenFailure* failure) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) return fd;
    const int error = errno;
    Describe(failure, error == ENOENT || error == ENOTDIR ? OpenProblem::NotFound
                      : error == EACCES || error == EPERM ? OpenProblem::Denied
                      : error == ENXIO                    ? OpenProblem::NotRegular
                                                          : OpenProblem::Other,
             error);
    return -1;
}

// Opens `path` when it is a regular file, of any size.
int OpenRegularFile(const char* path, SearchFile* file, OpenFailure* failure) {
    *file = SearchFile{};
    *failure = OpenFailure{};
    if (fault::ShouldFail(fault::Call::OpenFile)) {
        Describe(failure, OpenProblem::Other, EIO);
        return 0;
    }
    // Only a regular file is searched; a FIFO, socket or device is never
    // waited for. O_NONBLOCK stays set: it changes nothing for the reads of a
    // regular file, and clearing it would cost two calls a file.
    const int fd = OpenForReading(path, failure);
    if (fd < 0) return 0;
    if (!TakeRegularFile(fd, file, failure)) {
        close(fd);
        return 0;
    }
    return 1;
}

}  // namespace

// One path lookup instead of two for the ten exports' run: the entry comes
// from the opened file's status. A path that cannot be opened (no read
// permission, say) still has its entry looked up.
int FindAndOpenFile(const char* path, FileEntry* entry, SearchFile* file) {
    *file = SearchFile{};
    if (path[0] == '\0') return 0;
    if (fault::ShouldFail(fault::Call::OpenFile)) return FindFileEntry(path, entry);
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0) {
        if (fd >= 0) close(fd);
        return FindFileEntry(path, entry);
    }
    FillEntry(path, info, entry);
    OpenFailure ignored;
    if (info.st_size <= 0 || !TakeRegularFile(fd, info, file, &ignored)) {
        *file = SearchFile{};
        close(fd);
    }
    return 1;
}

// The ten exports' open: the search API's, where an empty file counts as
// unopenable, as a file that cannot be mapped does on Windows.
int OpenSearchFile(const char* path, SearchFile* file) {
    OpenFailure ignored;
    if (!OpenRegularFile(path, file, &ignored)) return 0;
    if (file->size > 0) return 1;
    CloseSearchFile(file);
    return 0;
}

namespace {

// viewMapped 2: a window of the whole view, whose pages are only released.
constexpr int kWindowOfWholeView = 2;

void UnmapView(SearchFile* file) {
    if (file->viewMapped == kWindowOfWholeView)
        madvise(const_cast<uint8_t*>(file->view), file->viewSize, MADV_DONTNEED);
    else if (file->viewMapped)
        munmap(const_cast<uint8_t*>(file->view), file->viewSize);
    file->view = nullptr;
    file->viewSize = 0;
    file->viewMapped = 0;
}

// The window from `offset` read into the buffer.
int ReadWindow(SearchFile* file, uint64_t offset, size_t minimum) {
    const uint64_t left = file->size - offset;
    size_t wanted = file->windowSize > minimum ? file->windowSize : minimum;
    if (wanted > left) wanted = static_cast<size_t>(left);
    // Bytes of the present window from `offset` on are kept, not read again.
    size_t kept = 0;
    if (file->viewMapped) {
        UnmapView(file);
    } else if (file->view != nullptr && offset >= file->viewOffset && offset < file->viewOffset + file->viewSize) {
        kept = static_cast<size_t>(file->viewOffset + file->viewSize - offset);
        if (kept > wanted) kept = wanted;
    }
    if (file->capacity < wanted) {
        // Growing loses the contents; read them again.
        if (!EnsureCapacity(file, wanted)) return 0;
        kept = 0;
    } else if (kept > 0) {
        std::memmove(file->buffer, file->buffer + (offset - file->viewOffset), kept);
    }
    bool failed = false;
    const size_t read =
        ReadFully(static_cast<int>(file->file) - 1, offset + kept, file->buffer + kept, wanted - kept, &failed);
    if (read < wanted - kept) file->shortfall = failed ? ReadShortfall::ReadFailed : ReadShortfall::FileShrank;
    file->view = file->buffer;
    file->viewOffset = offset;
    file->viewSize = kept + read;
    if (file->viewSize == 0) {
        file->view = nullptr;
        return 0;
    }
    return 1;
}

uint64_t MonotonicNanos() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

// Maps the window's pages in one call instead of a fault for each few, and
// stops mapping the file when its pages map slowly. Where the call is
// unknown, the window is simply mapped.
void PopulateTimed(SearchFile* file, void* base, size_t length) {
    const uint64_t began = MonotonicNanos();
    madvise(base, length, MADV_POPULATE_READ);
    // Windows of the whole view are judged too: where the page cache holds
    // the file in small folios, 15 threads searching a 4 GiB file hot took a
    // third less time reading it than mapping it (mapping took 1.2 s of
    // processor time, reading 0.8 s); in large folios the two took the same.
    uint64_t nanos = MonotonicNanos() - began;
    fault::TakeScriptedMappingTime(length, &nanos);
    // Twins (the threads of one search) judge the file together: what their
    // windows cost is added up in the file they share, so that it is read by
    // all of them once the first few windows of any map slowly.
    SearchFile* judged = file->original != nullptr ? file->original : file;
    const uint64_t windowBytes = static_cast<uint64_t>(file->mapping);
    const uint64_t totalNanos = __atomic_add_fetch(&judged->mappingNanos, nanos, __ATOMIC_RELAXED);
    const uint64_t totalBytes = __atomic_add_fetch(&judged->mappedBytes, length, __ATOMIC_RELAXED);
    const uint64_t windows = totalBytes / windowBytes;
    const uint64_t mebibytes = (totalBytes >> 20) + 1;
    if (windows >= kWindowsBeforeJudging && totalNanos > kSlowMappingNanosPerMiB * mebibytes) {
        file->mapping = 0;
        if (judged != file) __atomic_store_n(&judged->mapping, 0, __ATOMIC_RELAXED);
    }
}

// Releases the pages of the window of the whole view that [start, end)
// does not cover. Windows of the whole view start and end on the 2 MiB
// blocks (but for the file's end), so a release never splits a block mapped
// whole: a split flushes the other threads' address translations while it
// holds the lock of the page table that the neighbouring threads' windows
// are populated and released under.
void ReleaseOutside(SearchFile* file, uint64_t start, uint64_t end) {
    const uint64_t first = file->viewOffset, last = file->viewOffset + file->viewSize;
    auto release = [file](uint64_t from, uint64_t to) {
        if (from < to) madvise(const_cast<uint8_t*>(file->wholeView) + from, static_cast<size_t>(to - from), MADV_DONTNEED);
    };
    if (end <= first || start >= last) {
        release(first, last);
    } else {
        release(first, start);
        release(end, last);
    }
    file->view = nullptr;
    file->viewSize = 0;
    file->viewMapped = 0;
}

// The window from `offset` mapped, starting at the page that holds it (at
// the 2 MiB block, in the whole view). 0 when it cannot be mapped (the
// caller reads it instead).
int MapWindow(SearchFile* file, uint64_t offset, size_t minimum) {
    static const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    const size_t window = static_cast<size_t>(file->mapping);
    uint64_t end = offset + (window > minimum ? window : minimum);
    end += (kMapAlignment - end % kMapAlignment) % kMapAlignment;
    if (end > file->size) end = file->size;
    if (file->wholeView != nullptr) {
        const uint64_t start = offset - offset % kMapAlignment;
        if (file->viewMapped == kWindowOfWholeView) ReleaseOutside(file, start, end);
        else UnmapView(file);
        PopulateTimed(file, const_cast<uint8_t*>(file->wholeView) + start, static_cast<size_t>(end - start));
        file->view = file->wholeView + start;
        file->viewMapped = kWindowOfWholeView;
        file->viewOffset = start;
        file->viewSize = static_cast<size_t>(end - start);
        return 1;
    }
    UnmapView(file);
    const uint64_t start = offset - offset % page;
    const uint64_t length = end - start;
    void* base = fault::ShouldFail(fault::Call::MapView)
                     ? MAP_FAILED
                     : mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_SHARED,
                            static_cast<int>(file->file) - 1, static_cast<off_t>(start));
    if (base == MAP_FAILED) return 0;
    PopulateTimed(file, base, static_cast<size_t>(length));
    file->view = static_cast<const uint8_t*>(base);
    file->viewMapped = 1;
    file->viewOffset = start;
    file->viewSize = static_cast<size_t>(length);
    return 1;
}

}  // namespace

// Large files are mapped only inside a guarded scan, where a page the file
// no longer has ends the scan instead of the process; elsewhere, and when a
// window cannot be mapped, it is read.
int ShowSearchFile(SearchFile* file, uint64_t offset, size_t minimum) {
    if (offset >= file->size) return 0;
    if (file->original != nullptr && __atomic_load_n(&file->original->mapping, __ATOMIC_RELAXED) == 0)
        file->mapping = 0;
    if (file->mapping != 0 && ScanGuardCovers(file) && MapWindow(file, offset, minimum)) return 1;
    return ReadWindow(file, offset, minimum);
}

void CloseSearchFile(SearchFile* file) {
    UnmapView(file);
    if (file->wholeView != nullptr && file->original == nullptr)
        munmap(const_cast<uint8_t*>(file->wholeView), static_cast<size_t>(file->size));
    Release(file->buffer);
    if (file->file > 0 && !file->borrowed) close(static_cast<int>(file->file) - 1);
    *file = SearchFile{};
}

// A regular file whose size reads 0 is read at once (ReadUnsizedFile).
int OpenSearchFileUtf8(const char* path, SearchFile* file, OpenFailure* failure) {
    if (!OpenRegularFile(path, file, failure)) return 0;
    if (file->size > 0 || ReadUnsizedFile(static_cast<int>(file->file) - 1, file, failure)) return 1;
    CloseSearchFile(file);
    return 0;
}

int ShareSearchFile(SearchFile& file, SearchFile* twin) {
    *twin = SearchFile{};
    if (file.file <= 0) return 0;
    twin->borrowed = 1;
    twin->file = file.file;
    twin->ownerThread = file.ownerThread;
    if (static_cast<int64_t>(gettid()) != file.ownerThread) {
        char path[96];
        std::snprintf(path, sizeof path, "/proc/self/task/%lld/fd/%d", static_cast<long long>(file.ownerThread),
                      static_cast<int>(file.file) - 1);
        const int fd = fault::ShouldFail(fault::Call::OpenFile) ? -1 : open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return 0;
        twin->file = fd + 1;
        twin->borrowed = 0;
        twin->ownerThread = static_cast<int64_t>(gettid());
    }
    twin->size = file.size;
    twin->windowSize = file.windowSize;
    // A file being read (its pages mapped slowly) is read by the twin too.
    twin->mapping = __atomic_load_n(&file.mapping, __ATOMIC_RELAXED);
    twin->original = &file;
    twin->wholeView = file.wholeView;
    return 1;
}

void ReadRatherThanMap(SearchFile* file) {
    if (file->viewMapped == 0) file->mapping = 0;
}

void ShareViews(SearchFile& file) {
    if (sizeof(void*) < 8 || file.mapping == 0 || file.wholeView != nullptr || file.file <= 0) return;
    void* base = fault::ShouldFail(fault::Call::MapView)
                     ? MAP_FAILED
                     : mmap(nullptr, static_cast<size_t>(file.size), PROT_READ, MAP_SHARED,
                            static_cast<int>(file.file) - 1, 0);
    if (base != MAP_FAILED) file.wholeView = static_cast<const uint8_t*>(base);
}

void HintReadAhead(const SearchFile& file, uint64_t offset, uint64_t length) {
    if (file.file > 0)
        posix_fadvise(static_cast<int>(file.file) - 1, static_cast<off_t>(offset), static_cast<off_t>(length),
                      POSIX_FADV_WILLNEED);
}

int ProbeRegularFileUtf8(const char* path, OpenFailure* failure) {
    *failure = OpenFailure{};
    const int fd = OpenForReading(path, failure);
    if (fd < 0) return 0;
    struct stat info;
    const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (!regular) Describe(failure, OpenProblem::NotRegular, S_ISDIR(info.st_mode) ? EISDIR : 0);
    close(fd);
    return regular ? 1 : 0;
}

int AdoptSearchFile(intptr_t descriptor, SearchFile* file, OpenFailure* failure) {
    *file = SearchFile{};
    *failure = OpenFailure{};
    if (descriptor < 0 || descriptor > INT32_MAX) {
        Describe(failure, OpenProblem::Other, EBADF);
        return 0;
    }
    const int fd = static_cast<int>(descriptor);
    if (!TakeRegularFile(fd, file, failure)) return 0;
    file->borrowed = 1;
    if (file->size > 0 || ReadUnsizedFile(fd, file, failure)) return 1;
    *file = SearchFile{};
    return 0;
}


}  // namespace trawl::platform
