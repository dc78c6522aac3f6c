// The command's OS layer on POSIX systems.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstring>

#include "os.h"
#include "platform/posix/file_status.h"

namespace trawl_cli::os {
namespace {

std::string Words(int code) { return std::strerror(code); }

Kind KindOfMode(mode_t mode) { return trawl::platform::posix::KindOfMode<Kind>(mode); }

void Fill(const struct stat& info, Status* status) {
    status->kind = KindOfMode(info.st_mode);
    status->size = static_cast<uint64_t>(info.st_size);
}

}  // namespace

bool StatPath(const std::string& path, bool follow, Status* status, std::string* error) {
    return trawl::platform::posix::StatPath(path, follow, status, error, Fill);
}

File::~File() {
    if (owned_ && handle_ >= 0) close(static_cast<int>(handle_));
}

bool File::Open(const std::string& path, std::string* error) {
    const int fd = trawl::platform::posix::OpenForReading(path.c_str(), error);
    if (fd < 0) return false;
    handle_ = fd;
    owned_ = true;
    return true;
}

void File::Adopt(intptr_t handle) {
    handle_ = handle;
    owned_ = false;
}

bool File::GetStatus(Status* status, std::string* error) const {
    struct stat info;
    if (fstat(static_cast<int>(handle_), &info) != 0) {
        *error = Words(errno);
        return false;
    }
    Fill(info, status);
    return true;
}

int64_t File::ReadAt(uint64_t offset, void* buffer, size_t size, std::string* error) const {
    return trawl::platform::posix::ReadAt(static_cast<int>(handle_), offset, buffer, size, error, [] { return Interrupted() == 0; });
}

int64_t File::ReadNext(void* buffer, size_t size, std::string* error) const {
    for (;;) {
        const ssize_t got = read(static_cast<int>(handle_), buffer, size);
        if (got < 0 && errno == EINTR && Interrupted() == 0) continue;
        if (got < 0) *error = Words(errno);
        return got;
    }
}

intptr_t StandardInput() { return 0; }

bool IsTerminal(Stream stream) { return isatty(static_cast<int>(stream)) == 1; }

bool InputIsSearchable() {
    struct stat info;
    if (fstat(0, &info) != 0) return false;
    return S_ISFIFO(info.st_mode) || S_ISREG(info.st_mode) || S_ISSOCK(info.st_mode);
}

int TerminalColumns() {
    winsize size{};
    if (ioctl(2, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

int Write(Stream stream, const char* data, size_t size, std::string* error) {
    const int fd = static_cast<int>(stream);
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR && Interrupted() == 0) continue;
        if (written < 0) {
            if (errno == EPIPE) return kBrokenPipe;
            *error = Words(errno);
            return kWriteFailed;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return 0;
}

void WriteUtf8ToFiles() {}

void ArgumentsUtf8(int argc, char** argv, std::string*, int* count, const char*** out) {
    *count = argc;
    *out = const_cast<const char**>(argv);
}

namespace {
volatile sig_atomic_t interruption = 0;
std::atomic<void (*)(void*)> interruptionHook{nullptr};
std::atomic<void*> interruptionData{nullptr};

// A second signal ends the process at once: the handler puts the default back.
void OnInterrupt(int signal) {
    interruption = signal;
    ::signal(signal, SIG_DFL);
    if (void (*hook)(void*) = interruptionHook.load()) hook(interruptionData.load());
}
// The workers' heaps. glibc grows a thread's arena by the bytes each block
// needs (an mprotect call) and maps a large block on its own (mmap, munmap,
// mremap), and every such call takes the process's memory-map lock for
// writing, which stalls the page faults of all other threads: 15 workers
// over the 2,400 small .gz files of /usr/share/doc spent most of their
// waits there (perf's sched_switch stacks), and the walk took 141 ms
// against 84 ms with these settings (median of 12 runs, alternating). Blocks
// up to 32 MiB (a small archive's decoded bytes) come from the arenas, and a
// new arena heap is made whole at once (64 MiB of address space; pages are
// touched only as used).
void PrepareHeap() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TOP_PAD, 64 << 20);
#endif
}

}  // namespace

void PrepareProcess() {
    PrepareHeap();
    signal(SIGPIPE, SIG_IGN);
    for (int caught : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(caught, &action, nullptr);
    }
}

int Interrupted() { return interruption; }

void OnInterruption(void (*hook)(void*), void* data) {
    interruptionData.store(data);
    interruptionHook.store(hook);
}

void EndAsInterrupted(int signal) {
    ::signal(signal, SIG_DFL);
    raise(signal);
    _exit(128 + signal);
}

std::string ExecutableDirectory() {
    char path[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string text(path, length > 0 ? static_cast<size_t>(length) : 0);
    const size_t slash = text.find_last_of('/');
    return slash == std::string::npos ? std::string() : text.substr(0, slash + 1);
}

void* LoadLibraryAt(const std::string& path, std::string* error) {
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        *error = why != nullptr ? why : "cannot be loaded";
    }
    return library;
}

void* FindSymbol(void* library, const char* name) { return dlsym(library, name); }

uint64_t MonotonicMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

unsigned OutputCodePage() { return 65001; }

}  // namespace trawl_cli::os
