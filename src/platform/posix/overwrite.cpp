// Files opened for overwriting (the wipe), the system's random source, clocks
// and the C library's pseudo-random generator.
#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "platform/fault_injection.h"
#include "platform/platform.h"
#include "platform/posix/directory_handle.h"
#include "platform/posix/open_regular.h"

namespace trawl::platform {

namespace {

intptr_t OpenForOverwriteAt(int at, const char* path, int writeThrough) {
    if (fault::ShouldFail(fault::Call::OpenForOverwrite)) return -1;
    // O_NOFOLLOW: a link planted in place of the file is never written through.
    // A FIFO or device in the file's place is refused without waiting for a peer.
    const int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | (writeThrough ? O_SYNC : 0);
    struct stat info;
    return OpenRegularFileAt(at, path, flags, &info);
}

}  // namespace

intptr_t OpenForOverwrite(const char* path, int writeThrough) { return OpenForOverwriteAt(AT_FDCWD, path, writeThrough); }

intptr_t OpenForOverwriteIn(const DirectoryHandle& directory, const char* name, int writeThrough) {
    return OpenForOverwriteAt(Descriptor(directory), name, writeThrough);
}

int GetFileSize64(intptr_t file, uint64_t* size) {
    struct stat info;
    if (fstat(static_cast<int>(file), &info) != 0 || info.st_size < 0) return 0;
    *size = static_cast<uint64_t>(info.st_size);
    return 1;
}

int SeekToStart(intptr_t file) { return lseek(static_cast<int>(file), 0, SEEK_SET) == 0 ? 1 : 0; }

int WriteBytes(intptr_t file, const void* data, uint32_t count, uint32_t* written) {
    *written = 0;
    if (fault::ShouldFail(fault::Call::Write)) return 0;
    const ssize_t done = write(static_cast<int>(file), data, count);
    if (done < 0) return 0;
    *written = static_cast<uint32_t>(done);
    return 1;
}

void CloseFileHandle(intptr_t file) {
    if (file != -1) close(static_cast<int>(file));
}

int FillSystemRandom(void* buffer, size_t size) {
    if (fault::ShouldFail(fault::Call::SystemRandom)) return 0;
    if (fault::TakeScriptedRandom(buffer, size)) return 1;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    while (size > 0) {
        const ssize_t got = getrandom(out, size, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return 0;
        out += got;
        size -= static_cast<size_t>(got);
    }
    return 1;
}

uint32_t TickCountMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(now.tv_sec * 1000u + now.tv_nsec / 1000000);
}
void SeedRandom(uint32_t seed) { std::srand(seed); }
// glibc's rand() reaches 2^31 - 1; the low 15 bits give the 0..32767 range of
// the Windows C runtime.
int NextRandom() { return std::rand() & 0x7FFF; }

}  // namespace trawl::platform
