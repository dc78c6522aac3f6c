#include <cstring>

#include "platform/fault_injection.h"
#include "platform/win32/win32.h"

namespace trawl::platform {

int FindFileEntry(const char* path, FileEntry* entry) {
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(path, &data);
    if (find == INVALID_HANDLE_VALUE) return 0;
    FindClose(find);
    std::memcpy(entry, &data, sizeof data);
    return 1;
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

void ReleaseView(SearchFile* file) {
    if (file->view != nullptr) UnmapViewOfFile(file->view);
    file->view = nullptr;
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

int ShowSearchFile(SearchFile* file, uint64_t offset, size_t minimum) {
    ReleaseView(file);
    if (offset >= file->size) return 0;
    // A view starts at a multiple of the allocation granularity.
    const uint64_t start = offset - offset % AllocationGranularity();
    const uint64_t available = file->size - start;
    const uint64_t lead = offset - start;
    const uint64_t needed = lead + minimum < available ? lead + minimum : available;
    uint64_t length = lead + (file->windowSize > minimum ? file->windowSize : minimum);
    if (length > available) length = available;
    HANDLE mapping = reinterpret_cast<HANDLE>(file->mapping);
    for (;;) {
        void* base = fault::ShouldFail(fault::Call::MapView)
                         ? nullptr
                         : MapViewOfFile(mapping, FILE_MAP_READ, static_cast<DWORD>(start >> 32),
                                         static_cast<DWORD>(start), static_cast<SIZE_T>(length));
        if (base != nullptr) {
            file->view = static_cast<const uint8_t*>(base);
            file->viewOffset = start;
            file->viewSize = static_cast<size_t>(length);
            return 1;
        }
        if (length <= needed) return 0;
        length = length / 2 > needed ? length / 2 : needed;
    }
}

void CloseSearchFile(SearchFile* file) {
    ReleaseView(file);
    if (file->mapping != 0) CloseHandle(reinterpret_cast<HANDLE>(file->mapping));
    if (file->file != 0) CloseHandle(reinterpret_cast<HANDLE>(file->file));
    *file = SearchFile{};
}

}  // namespace trawl::platform
