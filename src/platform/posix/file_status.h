// A file's kind and a path's lookup on POSIX systems: one piece for every
// layer that names files (the engine's tree walk and the command, which loads
// the engine at run time and so compiles this header itself), each with its
// own Kind, Status and string types (the engine's strings come from its own
// heap, the command's from the standard one). Include after <fcntl.h>, <sys/stat.h> and <unistd.h>.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace trawl::platform::posix {

// Kind has File, Directory, Link, Fifo and Other (a socket or a device).
template <typename Kind>
Kind KindOfMode(mode_t mode) {
    if (S_ISREG(mode)) return Kind::File;
    if (S_ISDIR(mode)) return Kind::Directory;
    if (S_ISLNK(mode)) return Kind::Link;
    if (S_ISFIFO(mode)) return Kind::Fifo;
    return Kind::Other;
}

// Looks `path` up, following a final link when `follow` is set: the status
// `fill` makes of what it finds, or the default one (Kind::Missing) when the
// path names nothing; false with the system's words in *error.
template <typename Status, typename Text, typename Fill>
bool StatPath(const Text& path, bool follow, Status* status, Text* error, const Fill& fill) {
    struct stat info;
    *status = Status{};
    if ((follow ? stat(path.c_str(), &info) : lstat(path.c_str(), &info)) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return true;
        *error = std::strerror(errno);
        return false;
    }
    fill(info, status);
    return true;
}

// Opens `path` for reading, never as the controlling terminal: the
// descriptor, or -1 with the system's words in *error.
template <typename Text>
int OpenForReading(const char* path, Text* error) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) *error = std::strerror(errno);
    return fd;
}

// Reads up to `size` bytes at `offset` (fewer only at the end of the file);
// -1 on an error, in *error. A read a signal interrupted is tried again
// while `again()` says so.
template <typename Text, typename Again>
int64_t ReadAt(int fd, uint64_t offset, void* buffer, size_t size, Text* error, const Again& again) {
    size_t done = 0;
    while (done < size) {
        const ssize_t got = pread(fd, static_cast<char*>(buffer) + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR && again()) continue;
        if (got < 0) {
            *error = std::strerror(errno);
            return -1;
        }
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(done);
}

}  // namespace trawl::platform::posix
