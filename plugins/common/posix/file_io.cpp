/*
 * Reads archives and writes extracted files through POSIX descriptors, kept in structs whose
 * handle is negative when nothing is open. An input comes from a path or from a descriptor the
 * caller already has; either way only a regular file is accepted, and its size is taken at that
 * moment. Reads name their own offset, while writes continue at the descriptor's position.
 */
#include "file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace trawl_plugin::io {

bool OpenInput(const char* path, InputFile* file) {
    file->handle = -1;
    file->size = 0;
    // O_NONBLOCK: an archive path naming a FIFO without a writer (or a device)
    // must not wait in open(); only a regular file is read.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat info;
    const int status = fcntl(fd, F_GETFL);
    // O_NONBLOCK was needed only for the open; the other status flags are put back unchanged.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || status == -1 ||
        fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        close(fd);
        return false;
    }
    file->handle = fd;
    file->size = static_cast<uint64_t>(info.st_size);
    return true;
}

bool OpenInputUtf8(const char* path, InputFile* file) { return OpenInput(path, file); }

// On failure the descriptor is left open and only the struct is reset.
bool DescribeInput(intptr_t handle, InputFile* file) {
    file->handle = -1;
    file->size = 0;
    struct stat info;
    if (handle < 0 || fstat(static_cast<int>(handle), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    file->handle = handle;
    file->size = static_cast<uint64_t>(info.st_size);
    return true;
}

bool ReadAt(const InputFile* file, uint64_t offset, void* buffer, size_t length) {
    if (file->handle < 0) return false;
    char* out = static_cast<char*>(buffer);
    while (length > 0) {
        const ssize_t got = pread(static_cast<int>(file->handle), out, length, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        // Zero means end of file, so a range is read whole or fails: 100 bytes asked at offset 60
        // of a 100-byte file yield 40, then 0, then false.
        if (got <= 0) return false;
        out += got;
        offset += static_cast<uint64_t>(got);
        length -= static_cast<size_t>(got);
    }
    return true;
}

void CloseInput(InputFile* file) {
    if (file->handle >= 0) close(static_cast<int>(file->handle));
    file->handle = -1;
}

// An existing file is emptied; a symbolic link as the last component makes the open fail.
bool CreateOutput(const char* path, OutputFile* file) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    file->handle = fd;
    return fd >= 0;
}

bool WriteOutput(OutputFile* file, const void* data, size_t length) {
    const char* in = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t put = write(static_cast<int>(file->handle), in, length);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        in += put;
        length -= static_cast<size_t>(put);
    }
    return true;
}

// The result matters because close can report a write error that write itself did not.
bool CloseOutput(OutputFile* file) {
    if (file->handle < 0) return false;
    const bool ok = close(static_cast<int>(file->handle)) == 0;
    file->handle = -1;
    return ok;
}

bool RemoveFile(const char* path) { return unlink(path) == 0; }

// lstat does not follow a symbolic link, so a link is kOther even when it points to a directory.
EntryKind LookUp(const char* path) {
    struct stat info;
    if (lstat(path, &info) != 0) return EntryKind::kNone;
    if (S_ISREG(info.st_mode)) return EntryKind::kFile;
    if (S_ISDIR(info.st_mode)) return EntryKind::kDirectory;
    return EntryKind::kOther;
}

// A directory already there counts as success, but a link to one does not. Parents are not
// created.
bool MakeDirectory(const char* path) {
    if (mkdir(path, 0755) == 0) return true;
    return errno == EEXIST && LookUp(path) == EntryKind::kDirectory;
}

}  // namespace trawl_plugin::io
