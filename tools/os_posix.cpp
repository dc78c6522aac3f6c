// The command's OS layer on POSIX systems.
#include <dirent.h>
#include <sched.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "os.h"

namespace trawl_cli::os {
namespace {

std::string Words(int code) { return std::strerror(code); }

Kind KindOfMode(mode_t mode) {
    if (S_ISREG(mode)) return Kind::File;
    if (S_ISDIR(mode)) return Kind::Directory;
    if (S_ISLNK(mode)) return Kind::Link;
    if (S_ISFIFO(mode)) return Kind::Fifo;
    return Kind::Other;
}

Kind KindOfDirent(unsigned char type) {
    switch (type) {
        case DT_REG: return Kind::File;
        case DT_DIR: return Kind::Directory;
        case DT_LNK: return Kind::Link;
        case DT_FIFO: return Kind::Fifo;
        case DT_UNKNOWN: return Kind::Missing;  // the caller asks KindOf
        default: return Kind::Other;
    }
}

void Fill(const struct stat& info, Status* status) {
    status->kind = KindOfMode(info.st_mode);
    status->size = static_cast<uint64_t>(info.st_size);
    status->identity = Identity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

}  // namespace

bool StatPath(const std::string& path, bool follow, Status* status, std::string* error) {
    struct stat info;
    *status = Status{};
    if ((follow ? stat(path.c_str(), &info) : lstat(path.c_str(), &info)) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return true;  // Kind::Missing
        *error = Words(errno);
        return false;
    }
    Fill(info, status);
    return true;
}

#if defined(__linux__)
// Linux: the directory is read with getdents64 straight into a buffer of the
// listing's own, sparing readdir's fcntl and fstat and half of its reads.
struct Listing {
    char buffer[64 * 1024];
    long filled = 0;
    long at = 0;
};
struct LinuxDirent {
    uint64_t inode;
    int64_t offset;
    unsigned short length;
    unsigned char type;
    char name[1];
};

Directory::~Directory() {
    delete static_cast<Listing*>(state_);
    if (handle_ >= 0) close(static_cast<int>(handle_));
}

bool Directory::Open(const std::string& path, std::string* error) {
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *error = Words(errno);
        return false;
    }
    state_ = new Listing;
    handle_ = fd;
    path_ = path;
    return true;
}

bool Directory::Next(DirectoryEntry* entry, std::string* error) {
    auto* listing = static_cast<Listing*>(state_);
    for (;;) {
        if (listing->at >= listing->filled) {
            const long got = syscall(SYS_getdents64, static_cast<int>(handle_), listing->buffer, sizeof listing->buffer);
            if (got < 0) *error = Words(errno);
            if (got <= 0) return false;
            listing->filled = got;
            listing->at = 0;
        }
        const auto* found = reinterpret_cast<const LinuxDirent*>(listing->buffer + listing->at);
        listing->at += found->length;
        const char* name = found->name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        entry->name = name;
        entry->kind = KindOfDirent(found->type);
        if (entry->kind == Kind::Missing) entry->kind = KindOf(entry->name, false, nullptr);
        entry->hiddenAttribute = false;
        return true;
    }
}
#else
Directory::~Directory() {
    if (state_ != nullptr) closedir(static_cast<DIR*>(state_));
}

bool Directory::Open(const std::string& path, std::string* error) {
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *error = Words(errno);
        return false;
    }
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        *error = Words(errno);
        close(fd);
        return false;
    }
    state_ = dir;
    handle_ = fd;
    path_ = path;
    return true;
}

bool Directory::Next(DirectoryEntry* entry, std::string* error) {
    DIR* dir = static_cast<DIR*>(state_);
    for (;;) {
        errno = 0;
        const dirent* found = readdir(dir);
        if (found == nullptr) {
            if (errno != 0) *error = Words(errno);
            return false;
        }
        const char* name = found->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        entry->name = name;
        entry->kind = KindOfDirent(found->d_type);
        if (entry->kind == Kind::Missing) entry->kind = KindOf(entry->name, false, nullptr);
        entry->hiddenAttribute = false;
        return true;
    }
}
#endif

bool Directory::GetIdentity(Identity* identity) const {
    struct stat info;
    if (fstat(static_cast<int>(handle_), &info) != 0) return false;
    *identity = Identity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    return true;
}

Kind Directory::KindOf(const std::string& name, bool follow, Identity* identity) const {
    struct stat info;
    if (fstatat(static_cast<int>(handle_), name.c_str(), &info, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
        return Kind::Missing;
    if (identity != nullptr)
        *identity = Identity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    return KindOfMode(info.st_mode);
}

File::~File() {
    if (owned_ && handle_ >= 0) close(static_cast<int>(handle_));
}

bool File::Open(const std::string& path, std::string* error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *error = Words(errno);
        return false;
    }
    handle_ = fd;
    owned_ = true;
    return true;
}

namespace {
// O_NOATIME spares the kernel the access-time bookkeeping of every file read
// (a search reads tens of thousands); it is refused (EPERM) for a file of
// another owner, and after the first refusal it is not tried again.
std::atomic<bool> noAccessTime{true};
}  // namespace

bool File::OpenListed(const Directory* directory, const std::string& name, const std::string& path,
                      std::string* error) {
    constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    auto open = [&](int flags) {
        return directory != nullptr ? openat(static_cast<int>(directory->Native()), name.c_str(), flags)
                                    : ::open(path.c_str(), flags);
    };
    int fd = -1;
    if (noAccessTime.load(std::memory_order_relaxed)) {
        fd = open(kFlags | O_NOATIME);
        if (fd < 0 && errno == EPERM) noAccessTime.store(false, std::memory_order_relaxed);
    }
    if (fd < 0 && (errno == EPERM || !noAccessTime.load(std::memory_order_relaxed))) fd = open(kFlags);
    if (fd < 0) {
        *error = Words(errno);
        return false;
    }
    handle_ = fd;
    owned_ = true;
    return true;
}

bool File::AdoptStandardInput() {
    handle_ = 0;
    owned_ = false;
    return true;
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
    size_t done = 0;
    while (done < size) {
        const ssize_t got = pread(static_cast<int>(handle_), static_cast<char*>(buffer) + done, size - done,
                                  static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR && Interrupted() == 0) continue;
        if (got < 0) {
            *error = Words(errno);
            return -1;
        }
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(done);
}

int64_t File::ReadOnceAt(uint64_t offset, void* buffer, size_t size, std::string* error) const {
    for (;;) {
        const ssize_t got = pread(static_cast<int>(handle_), buffer, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR && Interrupted() == 0) continue;
        if (got < 0) *error = Words(errno);
        return got;
    }
}

int64_t File::ReadNext(void* buffer, size_t size, std::string* error) const {
    for (;;) {
        const ssize_t got = read(static_cast<int>(handle_), buffer, size);
        if (got < 0 && errno == EINTR && Interrupted() == 0) continue;
        if (got < 0) *error = Words(errno);
        return got;
    }
}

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

// Workers block the signals that stop the command, so a worker waiting in a
// system call (the open of a FIFO without a writer, a read from a slow pipe)
// would wait on after one. Once a signal came, each worker is sent
// kWakeSignal, whose handler does nothing and is installed without
// SA_RESTART, so that the call ends with EINTR; and again every 20 ms, for a
// worker that was about to enter its call when the first one came. The
// workers then see Interrupted() and stop, removing what they extracted on
// their way out.
constexpr int kWakeSignal = SIGUSR1;
constexpr long kWakeIntervalNanos = 20 * 1000 * 1000;
sem_t interruptionPosted;  // the handler's word to the waker thread
std::mutex workersLock;
std::vector<pthread_t> workers;  // the worker threads running now

void OnWake(int) {}

// A second signal ends the process at once: the handler puts the default back.
void OnInterrupt(int signal) {
    interruption = signal;
    ::signal(signal, SIG_DFL);
    sem_post(&interruptionPosted);  // async-signal-safe
}

void WakeWorkersOnceInterrupted() {
    while (sem_wait(&interruptionPosted) != 0) {
    }
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(workersLock);
            for (pthread_t worker : workers) pthread_kill(worker, kWakeSignal);
        }
        const timespec pause{0, kWakeIntervalNanos};
        nanosleep(&pause, nullptr);
    }
}
}  // namespace

void PrepareProcess() {
    signal(SIGPIPE, SIG_IGN);
    struct sigaction wake {};
    wake.sa_handler = OnWake;  // no SA_RESTART: the call it interrupts ends
    sigemptyset(&wake.sa_mask);
    sigaction(kWakeSignal, &wake, nullptr);
    sem_init(&interruptionPosted, 0, 0);
    // Made before any signal is caught, so that the handler only posts; it
    // blocks them, so that they reach the thread that waits for the workers.
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&blocked, signal);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    std::thread(WakeWorkersOnceInterrupted).detach();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    for (int caught : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(caught, &action, nullptr);
    }
}

int Interrupted() { return interruption; }

void EndAsInterrupted(int signal) {
    ::signal(signal, SIG_DFL);
    raise(signal);
    _exit(128 + signal);
}

void PrepareWorkerThread() {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&blocked, signal);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
#if defined(__linux__)
    unshare(CLONE_FILES);  // when it fails, the shared table still works, only slower
#endif
    std::lock_guard<std::mutex> hold(workersLock);
    workers.push_back(pthread_self());
}

void FinishWorkerThread() {
    std::lock_guard<std::mutex> hold(workersLock);
    for (size_t i = 0; i < workers.size(); ++i) {
        if (pthread_equal(workers[i], pthread_self())) {
            workers.erase(workers.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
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

std::string CurrentDirectory() {
    char path[4096];
    return getcwd(path, sizeof path) != nullptr ? std::string(path) : std::string(".");
}

unsigned OutputCodePage() { return 65001; }

}  // namespace trawl_cli::os
