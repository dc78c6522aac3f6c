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

int MapFileReadOnly(const char* path, MappedView* view) {
    *view = MappedView{};
    if (fault::ShouldFail(fault::Call::OpenFile)) return 0;
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_RANDOM_ACCESS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    // Only files on a disk are searched: not a pipe, a console or another device.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return 0;
    }
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr) {
        CloseHandle(file);
        return 0;
    }
    void* base = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    if (base == nullptr) {
        CloseHandle(mapping);
        CloseHandle(file);
        return 0;
    }
    // While the mapping exists the file cannot shrink below it, so its size now
    // bounds the view; the committed region bounds it once more in case the file
    // shrank before the mapping was made.
    LARGE_INTEGER fileSize{};
    size_t size = GetFileSizeEx(file, &fileSize) ? static_cast<size_t>(fileSize.QuadPart) : 0;
    MEMORY_BASIC_INFORMATION region{};
    if (VirtualQuery(base, &region, sizeof region) == sizeof region && region.RegionSize < size)
        size = region.RegionSize;
    view->base = static_cast<const uint8_t*>(base);
    view->size = size;
    view->file = reinterpret_cast<intptr_t>(file);
    view->mapping = reinterpret_cast<intptr_t>(mapping);
    return 1;
}

void UnmapFile(MappedView* view) {
    if (view->base == nullptr) return;
    UnmapViewOfFile(view->base);
    CloseHandle(reinterpret_cast<HANDLE>(view->mapping));
    CloseHandle(reinterpret_cast<HANDLE>(view->file));
    *view = MappedView{};
}

}  // namespace trawl::platform
