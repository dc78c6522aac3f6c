// A host that searches every regular file of a tree for one expression and
// counts the hits, through the ten exports (one thread, one run per file) or
// through the search API (one compiled expression, a scanner per thread), so
// that bench/api_tree can time the engine on trees against ripgrep and ugrep.
//
//   tree_host exports|exports-paths|api|walk THREADS EXPRESSION ROOT
// prints "files N satisfied S hits H". `exports` changes into each directory
// and passes a file's name, `exports-paths` passes the whole path from ROOT
// as most hosts do; `walk` asks the search API's own walk (trawl_walk.h),
// with nothing left out (as rg -uuu), instead of walking itself.
//
// About four fifths of a tree search is spent in the kernel opening, reading
// and closing files, so the host walks the way a careful host would: it reads
// directories with getdents64 into a buffer of its own, opens files relative
// to their directory (a path lookup of one component instead of the whole
// path), trusts the entry's type instead of asking for each file's status,
// and gives every worker thread a descriptor table of its own.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "trawl.h"
#include "trawl_search.h"
#include "trawl_walk.h"

namespace {

struct LinuxDirent {
    uint64_t inode;
    int64_t offset;
    unsigned short length;
    unsigned char type;
    char name[1];
};

bool IsDotName(const char* name) { return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')); }

// An open directory read with getdents64 into a buffer of its own: readdir
// would add an fcntl and an fstat per directory and read in smaller pieces.
// It owns the directory's descriptor.
class Listing {
public:
    explicit Listing(int fd = -1) : fd_(fd) {}
    ~Listing() { Reset(-1); }
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;
    // Lists `fd` from now on, closing the directory listed so far.
    void Reset(int fd) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
        filled_ = at_ = 0;
    }
    // The next entry other than . and ..; null at the end or on an error.
    const LinuxDirent* Next() {
        for (;;) {
            if (at_ >= filled_) {
                const long got = fd_ < 0 ? -1 : syscall(SYS_getdents64, fd_, buffer_, sizeof buffer_);
                if (got <= 0) return nullptr;
                filled_ = got;
                at_ = 0;
            }
            const auto* entry = reinterpret_cast<const LinuxDirent*>(buffer_ + at_);
            at_ += entry->length;
            if (!IsDotName(entry->name)) return entry;
        }
    }

private:
    int fd_;
    long filled_ = 0;
    long at_ = 0;
    alignas(8) char buffer_[64 * 1024];
};

// Directories below the root are opened without following a link, as the
// walk never follows one; the root may be one.
int OpenDirectoryAt(int parent, const char* name, bool followLink = false) {
    return openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
}

// The kind of an entry of the directory `dir` (DT_DIR, DT_REG, or anything
// else for what is neither), asking the file system only when the listing
// does not say; links are not followed.
unsigned char KindOf(int dir, const LinuxDirent* entry) {
    if (entry->type != DT_UNKNOWN) return entry->type;
    struct stat info;
    if (fstatat(dir, entry->name, &info, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
    return S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_LNK;
}

// A descriptor table of the calling thread's own: with a shared table every
// open, read and close takes its references atomically, and open and close
// contend for the table's lock (measured: 15 threads took twice as long with
// the shared table). When it fails the shared table still works.
void OwnDescriptorTable() { unshare(CLONE_FILES); }

struct Totals {
    uint64_t files = 0;
    std::atomic<uint64_t> satisfied{0};
    std::atomic<uint64_t> hits{0};
};

// ---- The ten exports: one thread, a path per file ---------------------------

// The host changes into each directory and passes the file's name, so that
// the engine's path lookups are of one component, or (`wholePaths`) the
// file's path from the root as it was given.
class ExportsRun {
public:
    ExportsRun(const char* expression, const std::string& root, bool wholePaths, Totals& totals)
        : totals_(totals), wholePaths_(wholePaths), directory_(root + "/") {
        options_.flags = SEARCH_OPT_CASE_SENSITIVE;
        options_.expression = expression;
    }
    // Every regular file below the directory `dir` (open, and the working
    // directory), in directory order, its subdirectories after its files.
    void SearchDirectory(int dir) {
        std::vector<std::string> subdirectories;
        listing_.Reset(dir);
        while (const LinuxDirent* entry = listing_.Next()) {
            const unsigned char type = KindOf(dir, entry);
            if (type == DT_DIR)
                subdirectories.emplace_back(entry->name);
            else if (type == DT_REG)
                SearchFile(entry->name);
        }
        listing_.Reset(-1);  // closes `dir`: each subdirectory is opened from the working directory
        for (const std::string& name : subdirectories) {
            const int child = OpenDirectoryAt(AT_FDCWD, name.c_str());
            if (child < 0) continue;
            if (fchdir(child) == 0) {
                const size_t parent = directory_.size();
                directory_ += name + "/";
                SearchDirectory(child);  // closes `child`
                directory_.resize(parent);
                if (chdir("..") != 0) std::exit(3);
            } else {
                close(child);
            }
        }
    }

private:
    void SearchFile(const char* name) {
        ++totals_.files;
        const std::string path = wholePaths_ ? directory_ + name : std::string(name);
        if (path.size() >= sizeof target_.filePath) return;
        std::memset(&target_, 0, sizeof target_);
        std::memcpy(target_.filePath, path.c_str(), path.size() + 1);
        HitList hits{};
        InitSingleSearchRun(&target_, &options_, &hits);
        if (GetSearchStatus() == SEARCH_OK && RunSingleSearchRun() == 1) ++totals_.satisfied;
        totals_.hits += static_cast<uint64_t>(hits.count);
        DoneSearchRun();
        FreeHitList(&hits);
    }

    Totals& totals_;
    const bool wholePaths_;
    std::string directory_;  // the path from the root of the directory searched, with a '/'
    Listing listing_;
    SearchRunTarget target_{};
    SearchOptions options_{};
};

void ThroughExports(const std::string& root, const char* expression, bool wholePaths, Totals& totals) {
    // Whole paths start from the directory the host was started in.
    char started[4096];
    if (wholePaths && root[0] != '/' && getcwd(started, sizeof started) == nullptr) std::exit(2);
    const std::string from = root[0] == '/' || !wholePaths ? root : std::string(started) + "/" + root;
    const int dir = OpenDirectoryAt(AT_FDCWD, root.c_str(), true);
    if (dir < 0 || fchdir(dir) != 0) {
        std::perror("tree_host");
        std::exit(2);
    }
    auto run = std::make_unique<ExportsRun>(expression, from, wholePaths, totals);  // its listing's buffer is 64 KiB
    run->SearchDirectory(dir);
}

// ---- The search API: a scanner per thread, a parallel walk ------------------

int CountHit(void* context, const trawl_hit*) {
    ++*static_cast<uint64_t*>(context);
    return 0;
}

// Directories waiting to be read, shared by the workers: each reads one,
// queues its subdirectories and searches its files itself, as ripgrep's
// parallel walk does. Directories travel as paths, since each worker's
// descriptors are its own.
class DirectoryQueue {
public:
    explicit DirectoryQueue(std::string root) { pending_.push_back(std::move(root)); }
    // The next directory, or false once every directory is done.
    bool Take(std::string* directory) {
        std::unique_lock<std::mutex> hold(lock_);
        ready_.wait(hold, [&] { return !pending_.empty() || busy_ == 0; });
        if (pending_.empty()) return false;
        *directory = std::move(pending_.front());
        pending_.pop_front();
        ++busy_;
        return true;
    }
    void Add(std::vector<std::string>& directories) {
        if (directories.empty()) return;
        std::lock_guard<std::mutex> hold(lock_);
        for (std::string& directory : directories) pending_.push_back(std::move(directory));
        ready_.notify_all();
    }
    void Done() {
        std::lock_guard<std::mutex> hold(lock_);
        if (--busy_ == 0 && pending_.empty()) ready_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<std::string> pending_;
    int busy_ = 0;
};

// Measured: O_NOATIME made no difference here (relatime mounts write the
// access time once a day at most), so the files are opened plainly.
int OpenFileAt(int dir, const char* name) { return openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); }

struct Worker {
    const trawl_expression* compiled;
    DirectoryQueue& queue;
    const std::string& root;
    uint64_t hits = 0, satisfied = 0, files = 0;

    void SearchFileAt(trawl_scanner* scanner, int dir, const char* name) {
        ++files;
        const int fd = OpenFileAt(dir, name);
        if (fd < 0) return;
        trawl_result result{};
        if (trawl_search_descriptor(scanner, compiled, fd, TRAWL_SEARCH_ALL_HITS, CountHit, &hits, &result, nullptr) ==
                TRAWL_OK &&
            result.value == 1)
            ++satisfied;
        close(fd);
    }

    void Run() {
        OwnDescriptorTable();
        trawl_scanner* scanner = trawl_scanner_new();
        auto listing = std::make_unique<Listing>();  // 64 KiB: not on the thread's stack
        std::string directory;
        std::vector<std::string> subdirectories;
        while (queue.Take(&directory)) {
            subdirectories.clear();
            const int dir = OpenDirectoryAt(AT_FDCWD, directory.c_str(), directory == root);
            listing->Reset(dir);
            while (const LinuxDirent* entry = listing->Next()) {
                const unsigned char type = KindOf(dir, entry);
                if (type == DT_DIR)
                    subdirectories.push_back(directory + "/" + entry->name);
                else if (type == DT_REG)
                    SearchFileAt(scanner, dir, entry->name);
            }
            listing->Reset(-1);
            queue.Add(subdirectories);
            queue.Done();
        }
        trawl_scanner_free(scanner);
    }
};

void ThroughApi(const std::string& root, const char* expression, int threads, Totals& totals) {
    trawl_options options{sizeof options, TRAWL_CASE_SENSITIVE, nullptr};
    trawl_expression* compiled = nullptr;
    trawl_error error{};
    if (trawl_compile(expression, &options, &compiled, &error) != TRAWL_OK) {
        std::fprintf(stderr, "tree_host: %s\n", error.message);
        std::exit(2);
    }
    DirectoryQueue queue(root);
    std::vector<Worker> workers(static_cast<size_t>(threads), Worker{compiled, queue, root});
    std::vector<std::thread> pool;
    for (Worker& worker : workers) pool.emplace_back([&worker] { worker.Run(); });
    for (std::thread& thread : pool) thread.join();
    for (const Worker& worker : workers) {
        totals.files += worker.files;
        totals.hits += worker.hits;
        totals.satisfied += worker.satisfied;
    }
    trawl_expression_free(compiled);
}

int CountNothing(void*, const trawl_walk_entry*) { return 0; }

void ThroughWalk(const std::string& root, const char* expression, int threads, Totals& totals) {
    trawl_options options{sizeof options, TRAWL_CASE_SENSITIVE, nullptr};
    trawl_expression* compiled = nullptr;
    trawl_error error{};
    if (trawl_compile(expression, &options, &compiled, &error) != TRAWL_OK) {
        std::fprintf(stderr, "tree_host: %s\n", error.message);
        std::exit(2);
    }
    trawl_walk_options walkOptions;
    trawl_walk_options_init(&walkOptions);
    walkOptions.threads = threads;
    walkOptions.flags = TRAWL_WALK_HIDDEN | TRAWL_WALK_NO_IGNORE | TRAWL_WALK_VCS | TRAWL_WALK_COUNT_HITS |
                        TRAWL_WALK_PRIVATE_DESCRIPTORS;
    trawl_walk* walk = nullptr;
    trawl_walk_totals counted{};
    const char* paths[] = {root.c_str()};
    if (trawl_walk_new(compiled, &walkOptions, &walk, &error) != TRAWL_OK ||
        trawl_walk_run(walk, paths, 1, CountNothing, nullptr, &counted, &error) != TRAWL_OK) {
        std::fprintf(stderr, "tree_host: %s\n", error.message);
        std::exit(2);
    }
    trawl_walk_free(walk);
    totals.files += counted.files;
    totals.hits += counted.hits;
    totals.satisfied += counted.satisfied;
    trawl_expression_free(compiled);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: tree_host exports|exports-paths|api|walk THREADS EXPRESSION ROOT\n");
        return 2;
    }
    const std::string mode = argv[1];
    const int threads = std::atoi(argv[2]) < 1 ? 1 : std::atoi(argv[2]);
    Totals totals;
    if (mode == "exports" || mode == "exports-paths")
        ThroughExports(argv[4], argv[3], mode == "exports-paths", totals);
    else if (mode == "walk")
        ThroughWalk(argv[4], argv[3], threads, totals);
    else
        ThroughApi(argv[4], argv[3], threads, totals);
    std::printf("files %llu satisfied %llu hits %llu\n", static_cast<unsigned long long>(totals.files),
                static_cast<unsigned long long>(totals.satisfied.load()),
                static_cast<unsigned long long>(totals.hits.load()));
    return 0;
}
