// Opening a path that must be a regular file, without ever waiting in open():
// a FIFO without a peer or a device would block a plain open() for good.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace trawl::platform {

// openat(at, path, flags | O_NONBLOCK); the descriptor when it names a
// regular file (with O_NONBLOCK cleared again and its status in `info`), else
// -1 with nothing left open.
inline int OpenRegularFileAt(int at, const char* path, int flags, struct stat* info) {
    const int fd = openat(at, path, flags | O_NONBLOCK);
    if (fd < 0) return -1;
    const int status = fcntl(fd, F_GETFL);
    if (fstat(fd, info) != 0 || !S_ISREG(info->st_mode) || status == -1 ||
        fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// OpenRegularFileAt for a path.
inline int OpenRegularFile(const char* path, int flags, struct stat* info) {
    return OpenRegularFileAt(AT_FDCWD, path, flags, info);
}

}  // namespace trawl::platform
