// A host that searches every regular file of a tree for one expression and
// counts the hits, through the ten exports (one thread, one run per file) or
// through the search API (one compiled expression, a scanner per thread), so
// that bench/api_tree can time the engine on trees against ripgrep and ugrep.
//
//   tree_host exports|api THREADS EXPRESSION ROOT
// prints "files N satisfied S hits H".
#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "trawl.h"
#include "trawl_search.h"

namespace {

// The kind of a directory entry (DT_DIR, DT_REG, or anything else for what
// is neither), asking the file system only when the listing does not say;
// links are not followed. `path` is the entry's path.
unsigned char KindOf(const dirent* entry, const std::string& path) {
    if (entry->d_type != DT_UNKNOWN) return entry->d_type;
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) return DT_UNKNOWN;
    return S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_LNK;
}

bool IsDotEntry(const dirent* entry) { return std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0; }

// Every regular file below `root`, in directory order.
void Walk(const std::string& root, std::vector<std::string>& files) {
    DIR* dir = opendir(root.c_str());
    if (dir == nullptr) return;
    while (dirent* entry = readdir(dir)) {
        if (IsDotEntry(entry)) continue;
        std::string path = root + "/" + entry->d_name;
        const unsigned char type = KindOf(entry, path);
        if (type == DT_DIR)
            Walk(path, files);
        else if (type == DT_REG)
            files.push_back(std::move(path));
    }
    closedir(dir);
}

struct Totals {
    uint64_t files = 0;
    std::atomic<uint64_t> satisfied{0};
    std::atomic<uint64_t> hits{0};
};

void ThroughExports(const std::vector<std::string>& files, const char* expression, Totals& totals) {
    static SearchRunTarget target;
    static SearchOptions options;
    options.flags = SEARCH_OPT_CASE_SENSITIVE;
    options.expression = expression;
    for (const std::string& file : files) {
        if (file.size() >= sizeof target.filePath) continue;
        std::memset(&target, 0, sizeof target);
        std::memcpy(target.filePath, file.c_str(), file.size() + 1);
        HitList hits{};
        InitSingleSearchRun(&target, &options, &hits);
        if (GetSearchStatus() == SEARCH_OK && RunSingleSearchRun() == 1) ++totals.satisfied;
        totals.hits += static_cast<uint64_t>(hits.count);
        DoneSearchRun();
        FreeHitList(&hits);
    }
}

int CountHit(void* context, const trawl_hit*) {
    ++*static_cast<uint64_t*>(context);
    return 0;
}

// Directories waiting to be read, shared by the workers: each reads one,
// queues its subdirectories and searches its files itself, as ripgrep's
// parallel walk does.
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

void ThroughApi(const std::string& root, const char* expression, int threads, Totals& totals) {
    trawl_options options{TRAWL_CASE_SENSITIVE, nullptr};
    trawl_expression* compiled = nullptr;
    trawl_error error{};
    if (trawl_compile(expression, &options, &compiled, &error) != TRAWL_OK) {
        std::fprintf(stderr, "tree_host: %s\n", error.message);
        std::exit(2);
    }
    DirectoryQueue queue(root);
    std::atomic<uint64_t> fileCount{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            trawl_scanner* scanner = trawl_scanner_new();
            uint64_t hits = 0, satisfied = 0, files = 0;
            std::string directory;
            std::vector<std::string> subdirectories;
            while (queue.Take(&directory)) {
                subdirectories.clear();
                DIR* dir = opendir(directory.c_str());
                while (dir != nullptr) {
                    dirent* entry = readdir(dir);
                    if (entry == nullptr) break;
                    if (IsDotEntry(entry)) continue;
                    std::string path = directory + "/" + entry->d_name;
                    const unsigned char type = KindOf(entry, path);
                    if (type == DT_DIR) {
                        subdirectories.push_back(std::move(path));
                        continue;
                    }
                    if (type != DT_REG) continue;
                    ++files;
                    trawl_result result{};
                    if (trawl_search_file(scanner, compiled, path.c_str(), TRAWL_SEARCH_ALL_HITS, CountHit, &hits,
                                          &result, nullptr) == TRAWL_OK &&
                        result.value == 1)
                        ++satisfied;
                }
                if (dir != nullptr) closedir(dir);
                queue.Add(subdirectories);
                queue.Done();
            }
            totals.hits += hits;
            totals.satisfied += satisfied;
            fileCount += files;
            trawl_scanner_free(scanner);
        });
    }
    for (std::thread& thread : pool) thread.join();
    totals.files = fileCount.load();
    trawl_expression_free(compiled);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: tree_host exports|api THREADS EXPRESSION ROOT\n");
        return 2;
    }
    const std::string mode = argv[1];
    const int threads = std::atoi(argv[2]) < 1 ? 1 : std::atoi(argv[2]);
    Totals totals;
    if (mode == "exports") {
        std::vector<std::string> files;
        Walk(argv[4], files);
        totals.files = files.size();
        ThroughExports(files, argv[3], totals);
    } else {
        ThroughApi(argv[4], argv[3], threads, totals);
    }
    std::printf("files %llu satisfied %llu hits %llu\n", static_cast<unsigned long long>(totals.files),
                static_cast<unsigned long long>(totals.satisfied.load()),
                static_cast<unsigned long long>(totals.hits.load()));
    return 0;
}
