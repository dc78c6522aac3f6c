// A path's attributes, an open file's status and positioned reads through
// its HANDLE: one piece
// for the engine's tree walk and the command (see wide_paths.h, which this
// uses for the system's words), each with its own Kind, Status and string
// types. Include after <windows.h>.
#pragma once

#include <cstdint>

#include "platform/win32/wide_paths.h"

namespace trawl::platform::win32 {

template <typename Kind>
Kind KindOfAttributes(DWORD attributes, bool follow) {
    if (!follow && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return Kind::Link;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Kind::Directory : Kind::File;
}

// The attributes of `path` (a system path): its kind (a link as Kind::Link
// unless `follow`), size and hidden attribute in *status and the system's
// record in *data; 0 when the path names nothing (*status the default one);
// -1 with the system's words in *error.
template <typename Kind, typename Status, typename Text>
int LookUpAttributes(const wchar_t* path, bool follow, Status* status, Text* error, WIN32_FILE_ATTRIBUTE_DATA* data) {
    *status = Status{};
    *data = WIN32_FILE_ATTRIBUTE_DATA{};
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, data)) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME) return 0;
        *error = Words<Text>(code);
        return -1;
    }
    status->kind = KindOfAttributes<Kind>(data->dwFileAttributes, follow);
    status->hiddenAttribute = (data->dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0;
    status->size = (static_cast<uint64_t>(data->nFileSizeHigh) << 32) | data->nFileSizeLow;
    return 1;
}

// The kind and size of the open `handle` (a pipe is Kind::Fifo, a console or
// another device Kind::Other); *info holds the system's record of a disk
// file, for what a caller adds (the engine's identity). False with the
// system's words in *error.
template <typename Kind, typename Status, typename Text>
bool HandleStatus(HANDLE handle, Status* status, Text* error, BY_HANDLE_FILE_INFORMATION* info) {
    *status = Status{};
    *info = BY_HANDLE_FILE_INFORMATION{};
    const DWORD type = GetFileType(handle);
    if (type == FILE_TYPE_PIPE) {
        status->kind = Kind::Fifo;
        return true;
    }
    if (type != FILE_TYPE_DISK) {
        status->kind = Kind::Other;
        return true;
    }
    if (!GetFileInformationByHandle(handle, info)) {
        *error = Words<Text>(GetLastError());
        return false;
    }
    status->kind = (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Kind::Directory : Kind::File;
    status->size = (static_cast<uint64_t>(info->nFileSizeHigh) << 32) | info->nFileSizeLow;
    return true;
}

// Reads up to `size` bytes at `offset` until they are in, the file ends or
// a read fails, in pieces of at most 1 GiB, which is what one ReadFile
// takes; the bytes read, with *failure the system's error code of a read
// that failed (else 0). The handle's own position is not used, so a
// borrowed handle is left where its owner had it.
inline size_t ReadHandleRange(HANDLE handle, uint64_t offset, void* buffer, size_t size, DWORD* failure) {
    *failure = 0;
    size_t done = 0;
    while (done < size) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset + done);
        at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
        const DWORD wanted = static_cast<DWORD>(size - done > (1u << 30) ? (1u << 30) : size - done);
        DWORD got = 0;
        if (!ReadFile(handle, static_cast<char*>(buffer) + done, wanted, &got, &at)) {
            const DWORD code = GetLastError();
            if (code != ERROR_HANDLE_EOF) *failure = code;
            break;
        }
        if (got == 0) break;
        done += got;
    }
    return done;
}

// The same, fewer bytes only at the end of the file; -1 on an error, in *error.
template <typename Text>
int64_t ReadHandleAt(HANDLE handle, uint64_t offset, void* buffer, size_t size, Text* error) {
    DWORD failure = 0;
    const size_t done = ReadHandleRange(handle, offset, buffer, size, &failure);
    if (failure != 0) {
        *error = Words<Text>(failure);
        return -1;
    }
    return static_cast<int64_t>(done);
}

}  // namespace trawl::platform::win32
