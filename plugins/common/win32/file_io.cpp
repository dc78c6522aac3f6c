/*
 * Wraps Win32 file calls so that callers see only an intptr_t handle, with -1 for no open file,
 * and a bool for success. Inputs are accepted only as disk files whose size can be read, and
 * ReadAt then reads them at any offset. An output goes from CreateOutput through WriteOutput to
 * CloseOutput, whose result also counts.
 */
#include "file_io.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace trawl_plugin::io {
namespace {

HANDLE ToHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
intptr_t FromHandle(HANDLE handle) {
    return handle == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<intptr_t>(handle);
}

// ReadFile and WriteFile take 32-bit counts; chunks of 1 MiB keep each call small.
constexpr DWORD kChunk = 1u << 20;

// The size of an open disk file; false for a pipe, device or console.
bool SizeOf(HANDLE handle, uint64_t* size) {
    LARGE_INTEGER value;
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileSizeEx(handle, &value)) return false;
    *size = static_cast<uint64_t>(value.QuadPart);
    return true;
}

// Takes ownership of the handle: one that is refused is closed here, so the caller has nothing to
// release on false.
bool AdoptOpened(HANDLE handle, InputFile* file) {
    file->handle = -1;
    file->size = 0;
    if (handle == INVALID_HANDLE_VALUE) return false;
    if (!SizeOf(handle, &file->size)) {
        CloseHandle(handle);
        return false;
    }
    file->handle = FromHandle(handle);
    return true;
}

}  // namespace

bool OpenInput(const char* path, InputFile* file) {
    // Sharing only for reading keeps others from opening the file for writing while it is held,
    // and fails if a writer already has it open.
    return AdoptOpened(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr),
                       file);
}

bool OpenInputUtf8(const char* path, InputFile* file) {
    file->handle = -1;
    // The length -1 makes the count include the terminating null. Malformed UTF-8 fails here
    // instead of being turned into a different name.
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    if (length <= 0) return false;
    wchar_t* wide = static_cast<wchar_t*>(HeapAlloc(GetProcessHeap(), 0, static_cast<SIZE_T>(length) * sizeof(wchar_t)));
    if (wide == nullptr) return false;
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide, length);
    const HANDLE handle = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    HeapFree(GetProcessHeap(), 0, wide);
    return AdoptOpened(handle, file);
}

// Unlike AdoptOpened, this leaves a refused handle open, as it was opened elsewhere.
bool DescribeInput(intptr_t handle, InputFile* file) {
    file->handle = -1;
    file->size = 0;
    if (handle == -1 || handle == 0 || !SizeOf(ToHandle(handle), &file->size)) return false;
    file->handle = handle;
    return true;
}

// All or nothing: reaching the end of the file before length bytes is a failure, though part of
// the buffer may be filled by then.
bool ReadAt(const InputFile* file, uint64_t offset, void* buffer, size_t length) {
    if (file->handle == -1) return false;
    char* out = static_cast<char*>(buffer);
    while (length > 0) {
        // The offset in the OVERLAPPED record: a positioned read that needs
        // no shared file pointer.
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        // A read of 2.5 MiB takes at least three calls; a shorter count than asked for just
        // continues from there.
        const DWORD want = length > kChunk ? kChunk : static_cast<DWORD>(length);
        DWORD got = 0;
        if (!ReadFile(ToHandle(file->handle), out, want, &got, &at) || got == 0) return false;
        out += got;
        offset += got;
        length -= got;
    }
    return true;
}

void CloseInput(InputFile* file) {
    if (file->handle != -1) CloseHandle(ToHandle(file->handle));
    file->handle = -1;
}

bool CreateOutput(const char* path, OutputFile* file) {
    // FILE_FLAG_OPEN_REPARSE_POINT: an existing reparse point is replaced
    // rather than followed.
    HANDLE handle = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    file->handle = FromHandle(handle);
    return handle != INVALID_HANDLE_VALUE;
}

bool WriteOutput(OutputFile* file, const void* data, size_t length) {
    const char* in = static_cast<const char*>(data);
    while (length > 0) {
        const DWORD want = length > kChunk ? kChunk : static_cast<DWORD>(length);
        DWORD put = 0;
        // A successful write of no bytes counts as failure, or the loop would never end.
        if (!WriteFile(ToHandle(file->handle), in, want, &put, nullptr) || put == 0) return false;
        in += put;
        length -= put;
    }
    return true;
}

bool CloseOutput(OutputFile* file) {
    if (file->handle == -1) return false;
    const bool ok = CloseHandle(ToHandle(file->handle)) != 0;
    // Cleared even when closing failed, so that a second call returns false and does not close a
    // handle value that may have been reused.
    file->handle = -1;
    return ok;
}

bool RemoveFile(const char* path) { return DeleteFileA(path) != 0; }

EntryKind LookUp(const char* path) {
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return EntryKind::kNone;
    // Tested before the directory bit, because a junction or directory link carries both and must
    // not pass for a plain directory.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::kOther;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::kDirectory;
    return EntryKind::kFile;
}

bool MakeDirectory(const char* path) {
    if (CreateDirectoryA(path, nullptr)) return true;
    // The error is also set when a file has the name, hence the lookup. GetLastError comes first,
    // since LookUp's own call may change it.
    return GetLastError() == ERROR_ALREADY_EXISTS && LookUp(path) == EntryKind::kDirectory;
}

}  // namespace trawl_plugin::io
