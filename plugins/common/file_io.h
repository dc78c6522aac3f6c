// The plug-ins' only view of the file system; no OS type crosses this header.
// posix/ and win32/ implement it. Handles are released by the Close calls.
#pragma once

#include <cstddef>
#include <cstdint>

namespace trawl_plugin::io {

struct InputFile {
    intptr_t handle;  // -1 when closed
    uint64_t size;    // size when opened
};

// Opens a regular file read-only; false (handle -1) otherwise.
bool OpenInput(const char* path, InputFile* file);
// The same for a UTF-8 path (on Windows opened with the wide-character
// calls, so that any name opens; elsewhere the same as OpenInput).
bool OpenInputUtf8(const char* path, InputFile* file);
// Describes a caller's open regular file (a descriptor, or a HANDLE on
// Windows) without taking it over: the caller closes it, never CloseInput.
bool DescribeInput(intptr_t handle, InputFile* file);
// Reads exactly `length` bytes at `offset`, leaving any file position alone
// (so one file may be read at once from several threads); false on error or
// end of file.
bool ReadAt(const InputFile* file, uint64_t offset, void* buffer, size_t length);
void CloseInput(InputFile* file);

struct OutputFile {
    intptr_t handle;  // -1 when closed
};

// Creates the file or truncates an existing regular one; never follows a
// symbolic link at the last component.
bool CreateOutput(const char* path, OutputFile* file);
bool WriteOutput(OutputFile* file, const void* data, size_t length);
// False when the data could not be flushed to the file.
bool CloseOutput(OutputFile* file);
bool RemoveFile(const char* path);

enum class EntryKind { kNone, kFile, kDirectory, kOther };
// What `path` names, without following a symbolic link (a link is kOther).
EntryKind LookUp(const char* path);
// Creates one directory; true also when it exists already as a directory.
bool MakeDirectory(const char* path);

}  // namespace trawl_plugin::io
