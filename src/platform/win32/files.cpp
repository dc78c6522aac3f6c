#include <cstdio>
#include <cstring>

#include "platform/fault_injection.h"
#include "platform/win32/win32.h"
#include "platform/win32/handle_files.h"

namespace trawl::platform {

int FindFileEntry(const char* path, FileEntry* entry) {
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(path, &data);
    if (find == INVALID_HANDLE_VALUE) return 0;
    FindClose(find);
    std::memcpy(entry, &data, sizeof data);
    return 1;
}

// FindFirstFileA is the design's lookup, and CreateFileA opens the file
// afterwards: nothing is opened here.
int FindAndOpenFile(const char* path, FileEntry* entry, SearchFile* file) {
    *file = SearchFile{};
    return FindFileEntry(path, entry);
}

namespace {

// Views of 64 MiB: measured in bench/run under Wine, the same speed as one
// view of the whole 512 MiB corpus; small enough that a 32-bit process with
// a fragmented address space still finds room for one. A view that cannot be
// mapped is tried at half the size, down to the bytes the scan needs.
constexpr size_t kDefaultWindow = 64 * 1024 * 1024;
size_t windowSizeSetting = 0;

uint64_t AllocationGranularity() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwAllocationGranularity != 0 ? info.dwAllocationGranularity : 65536;
}

// PrefetchVirtualMemory (Windows 8 on; looked up, so that older systems load
// the engine): asks for the whole view in large reads at once instead of a
// read per fault, which keeps a file that is not in the cache streaming.
// WIN32_MEMORY_RANGE_ENTRY, which the headers declare only for Windows 8 on.
struct PrefetchRange {
    void* address;
    SIZE_T bytes;
};
static_assert(sizeof(PrefetchRange) == 2 * sizeof(void*), "WIN32_MEMORY_RANGE_ENTRY layout");
using PrefetchProc = BOOL(WINAPI*)(HANDLE, ULONG_PTR, PrefetchRange*, ULONG);

PrefetchProc FindPrefetch() {
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    return kernel != nullptr ? reinterpret_cast<PrefetchProc>(
                                   reinterpret_cast<void*>(GetProcAddress(kernel, "PrefetchVirtualMemory")))
                             : nullptr;
}

void PrefetchView(void* base, size_t length) {
    static const PrefetchProc prefetch = FindPrefetch();
    if (prefetch == nullptr) return;
    PrefetchRange range{base, length};
    prefetch(GetCurrentProcess(), 1, &range, 0);
}

void ReleaseView(SearchFile* file) {
    if (file->viewMapped) UnmapViewOfFile(file->view);
    file->view = nullptr;
    file->viewMapped = 0;
    file->viewOffset = 0;
    file->viewSize = 0;
}

}  // namespace

void SetSearchWindowSize(size_t bytes) { windowSizeSetting = bytes; }

int OpenSearchFile(const char* path, SearchFile* file) {
    *file = SearchFile{};
    if (fault::ShouldFail(fault::Call::OpenFile)) return 0;
    HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_RANDOM_ACCESS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return 0;
    // Only files on a disk are searched: a pipe or a device has no mapping.
    HANDLE mapping = GetFileType(handle) == FILE_TYPE_DISK
                         ? CreateFileMappingA(handle, nullptr, PAGE_READONLY, 0, 0, nullptr)
                         : nullptr;
    LARGE_INTEGER fileSize{};
    // While the mapping exists the file cannot shrink below it (on Windows),
    // so its size now is what the views can show.
    if (mapping == nullptr || !GetFileSizeEx(handle, &fileSize) || fileSize.QuadPart <= 0) {
        if (mapping != nullptr) CloseHandle(mapping);
        CloseHandle(handle);
        return 0;
    }
    file->file = reinterpret_cast<intptr_t>(handle);
    file->mapping = reinterpret_cast<intptr_t>(mapping);
    file->size = static_cast<uint64_t>(fileSize.QuadPart);
    file->windowSize = windowSizeSetting != 0 ? windowSizeSetting : kDefaultWindow;
    return 1;
}

namespace {

// Reads file bytes from `offset` into `out` until `count` are in, the file
// ends or a read fails; the number read, with *failed set when a read
// failed.
size_t ReadAt(HANDLE handle, uint64_t offset, uint8_t* out, size_t count, bool* failed) {
    DWORD failure = 0;
    const size_t done = win32::ReadHandleRange(handle, offset, out, count, &failure);
    *failed = failure != 0;
    return done;
}

// A file read whole: its bytes from `offset` on, into the buffer.
int ReadSearchFile(SearchFile* file, uint64_t offset) {
    const size_t wanted = static_cast<size_t>(file->size - offset);
    if (file->capacity < wanted) {
        auto* buffer = static_cast<uint8_t*>(AllocateZeroed(wanted));
        if (buffer == nullptr) return 0;
        Release(file->buffer);
        file->buffer = buffer;
        file->capacity = wanted;
    }
    bool failed = false;
    const size_t read = ReadAt(reinterpret_cast<HANDLE>(file->file), offset, file->buffer, wanted, &failed);
    if (read < wanted) file->shortfall = failed ? ReadShortfall::ReadFailed : ReadShortfall::FileShrank;
    if (read == 0) return 0;
    file->view = file->buffer;
    file->viewOffset = offset;
    file->viewSize = read;
    return 1;
}

// Fills `file` for an open handle of a disk file; 0 with *failure otherwise.
// Small files are read whole, larger ones mapped.
int TakeDiskFile(HANDLE handle, SearchFile* file, OpenFailure* failure) {
    LARGE_INTEGER fileSize{};
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        failure->problem = OpenProblem::NotRegular;
        std::snprintf(failure->reason, sizeof failure->reason, "not a regular file");
        return 0;
    }
    if (!GetFileSizeEx(handle, &fileSize)) {
        failure->problem = OpenProblem::Other;
        std::snprintf(failure->reason, sizeof failure->reason, "cannot read the size (error %lu)", GetLastError());
        return 0;
    }
    *file = SearchFile{};
    file->file = reinterpret_cast<intptr_t>(handle);
    file->size = static_cast<uint64_t>(fileSize.QuadPart);
    file->windowSize = windowSizeSetting != 0 ? windowSizeSetting : kDefaultWindow;
    if (file->size > kReadWholeLimit) {
        HANDLE mapping = CreateFileMappingA(handle, nullptr, PAGE_READONLY, 0, 0, nullptr);
        if (mapping == nullptr) {
            failure->problem = OpenProblem::Other;
            std::snprintf(failure->reason, sizeof failure->reason, "cannot map the file (error %lu)", GetLastError());
            return 0;
        }
        file->mapping = reinterpret_cast<intptr_t>(mapping);
    }
    return 1;
}

void DescribeOpenError(DWORD error, OpenFailure* failure) {
    failure->problem = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? OpenProblem::NotFound
                       : error == ERROR_ACCESS_DENIED                                  ? OpenProblem::Denied
                                                                                       : OpenProblem::Other;
    char words[128] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                        words, sizeof words, nullptr);
    for (DWORD i = length; i > 0 && (words[i - 1] == '\n' || words[i - 1] == '\r' || words[i - 1] == '.'); --i)
        words[i - 1] = '\0';
    if (length == 0) std::snprintf(words, sizeof words, "error %lu", error);
    std::snprintf(failure->reason, sizeof failure->reason, "%s", words);
}

}  // namespace

namespace {

// `path` (UTF-8) opened for reading through its wide-character name, or
// INVALID_HANDLE_VALUE with *failure.
HANDLE OpenForReading(const char* path, OpenFailure* failure) {
    const int wideLength = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    wchar_t* wide = wideLength > 0 ? static_cast<wchar_t*>(AllocateZeroed(wideLength * sizeof(wchar_t))) : nullptr;
    if (wide == nullptr || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide, wideLength) <= 0) {
        Release(wide);
        failure->problem = OpenProblem::NotFound;
        std::snprintf(failure->reason, sizeof failure->reason, "the name is not valid UTF-8");
        return INVALID_HANDLE_VALUE;
    }
    const DWORD attributes = GetFileAttributesW(wide);
    HANDLE handle = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    const DWORD error = GetLastError();
    Release(wide);
    if (handle != INVALID_HANDLE_VALUE) return handle;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        failure->problem = OpenProblem::NotRegular;
        std::snprintf(failure->reason, sizeof failure->reason, "is a directory");
    } else {
        DescribeOpenError(error, failure);
    }
    return INVALID_HANDLE_VALUE;
}

}  // namespace

int OpenSearchFileUtf8(const char* path, SearchFile* file, OpenFailure* failure) {
    *file = SearchFile{};
    *failure = OpenFailure{};
    if (fault::ShouldFail(fault::Call::OpenFile)) {
        failure->problem = OpenProblem::Other;
        std::snprintf(failure->reason, sizeof failure->reason, "cannot open");
        return 0;
    }
    HANDLE handle = OpenForReading(path, failure);
    if (handle == INVALID_HANDLE_VALUE) return 0;
    if (!TakeDiskFile(handle, file, failure)) {
        CloseHandle(handle);
        return 0;
    }
    return 1;
}

int ProbeRegularFileUtf8(const char* path, OpenFailure* failure) {
    *failure = OpenFailure{};
    HANDLE handle = OpenForReading(path, failure);
    if (handle == INVALID_HANDLE_VALUE) return 0;
    const bool regular = GetFileType(handle) == FILE_TYPE_DISK;
    if (!regular) {
        failure->problem = OpenProblem::NotRegular;
        std::snprintf(failure->reason, sizeof failure->reason, "not a regular file");
    }
    CloseHandle(handle);
    return regular ? 1 : 0;
}

int AdoptSearchFile(intptr_t descriptor, SearchFile* file, OpenFailure* failure) {
    *file = SearchFile{};
    *failure = OpenFailure{};
    HANDLE handle = reinterpret_cast<HANDLE>(descriptor);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !TakeDiskFile(handle, file, failure)) {
        if (failure->problem == OpenProblem::None) {
            failure->problem = OpenProblem::Other;
            std::snprintf(failure->reason, sizeof failure->reason, "not an open file");
        }
        return 0;
    }
    file->borrowed = 1;
    return 1;
}

int ShowSearchFile(SearchFile* file, uint64_t offset, size_t minimum) {
    ReleaseView(file);
    if (offset >= file->size) return 0;
    if (file->mapping == 0) return ReadSearchFile(file, offset);
    // A view starts at a multiple of the allocation granularity.
    const uint64_t start = offset - offset % AllocationGranularity();
    const uint64_t available = file->size - start;
    const uint64_t lead = offset - start;
    const uint64_t needed = lead + minimum < available ? lead + minimum : available;
    uint64_t length = lead + (file->windowSize > minimum ? file->windowSize : minimum);
    // A view costs a fixed time to map (under Wine about 0.35 ms of server
    // requests), so a short rest of the file joins this view instead of
    // taking one of its own.
    if (length >= available || available - length <= file->windowSize / 8) length = available;
    HANDLE mapping = reinterpret_cast<HANDLE>(file->mapping);
    for (;;) {
        void* base = fault::ShouldFail(fault::Call::MapView)
                         ? nullptr
                         : MapViewOfFile(mapping, FILE_MAP_READ, static_cast<DWORD>(start >> 32),
                                         static_cast<DWORD>(start), static_cast<SIZE_T>(length));
        if (base != nullptr) {
            PrefetchView(base, static_cast<size_t>(length));
            file->view = static_cast<const uint8_t*>(base);
            file->viewMapped = 1;
            file->viewOffset = start;
            file->viewSize = static_cast<size_t>(length);
            return 1;
        }
        if (length <= needed) return 0;
        length = length / 2 > needed ? length / 2 : needed;
    }
}

// The twin maps views of a duplicate of the mapping handle, which its close
// releases. A file read whole (no mapping) has no twin: it is small.
int ShareSearchFile(SearchFile& file, SearchFile* twin) {
    *twin = SearchFile{};
    if (file.file == 0 || file.mapping == 0) return 0;
    HANDLE duplicate = nullptr;
    const HANDLE process = GetCurrentProcess();
    if (!DuplicateHandle(process, reinterpret_cast<HANDLE>(file.mapping), process, &duplicate, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return 0;
    twin->file = file.file;
    twin->mapping = reinterpret_cast<intptr_t>(duplicate);
    twin->size = file.size;
    twin->windowSize = file.windowSize;
    twin->borrowed = 1;
    return 1;
}

// Each twin maps views of its own: a 32-bit process has no room for the whole
// file, and Windows takes no address-space lock per view that other threads'
// page faults wait for.
void ShareViews(SearchFile&) {}

void ReadRatherThanMap(SearchFile*) {}

// Views are prefetched as they are mapped (PrefetchView).
void HintReadAhead(const SearchFile&, uint64_t, uint64_t) {}

void CloseSearchFile(SearchFile* file) {
    ReleaseView(file);
    Release(file->buffer);
    if (file->mapping != 0) CloseHandle(reinterpret_cast<HANDLE>(file->mapping));
    if (file->file != 0 && !file->borrowed) CloseHandle(reinterpret_cast<HANDLE>(file->file));
    *file = SearchFile{};
}

}  // namespace trawl::platform
