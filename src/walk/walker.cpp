#include "walk/walker.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>  // hardware_concurrency

#include "platform/tree.h"
#include "walk/delivery.h"
#include "walk/file_search.h"

namespace trawl::walk {
namespace {

namespace tree = platform::tree;

// The directories between a directory and the walk's root, for loops.
struct Ancestor {
    tree::Identity identity;
    Shared<const Ancestor> parent;
    String name;
};

struct Job {
    enum class Type { Directory, Files, Named } type = Type::Named;
    String path;      // where it is
    String name;      // as shown
    String relative;  // directories: from the root, '/' between components
    int depth = 0;
    Shared<const IgnoreFrame> ignores;
    Shared<const Ancestor> ancestors;
    Vector<String> files;  // Files: entries of the directory at `path`
};

// The current directory walked by default is named "" in front of its
// entries and "." on its own.
String Shown(const String& name) { return name.empty() ? "." : name; }

bool IsVersionControl(const String& name) {
    return name == ".git" || name == ".hg" || name == ".svn" || name == ".bzr" || name == "_darcs" || name == "CVS";
}

String Join(const String& directory, const String& name, char separator) {
    String joined;
    JoinInto(&joined, directory, name, separator);
    return joined;
}

bool ReadSmallFile(const String& path, String* text) {
    tree::File file;
    String why;
    if (!file.Open(path, &why)) return false;
    tree::Status status;
    if (!file.GetStatus(&status, &why) || status.kind != tree::Kind::File || status.size > (16u << 20)) return false;
    text->resize(static_cast<size_t>(status.size));
    const int64_t got = status.size == 0 ? 0 : file.ReadAt(0, &(*text)[0], text->size(), &why);
    if (got < 0) return false;
    text->resize(static_cast<size_t>(got));
    return true;
}

bool IsAbsolute(const String& path) {
#if defined(_WIN32)
    return (path.size() >= 2 && path[1] == ':') || (!path.empty() && (path[0] == '\\' || path[0] == '/'));
#else
    return !path.empty() && path[0] == '/';
#endif
}

// The absolute path of `path`, its "." and ".." components resolved by name.
Vector<String> AbsoluteComponents(const String& path, String* rootOut) {
    String full = IsAbsolute(path) ? path : tree::CurrentDirectory() + tree::kSeparator + path;
    String root;
#if defined(_WIN32)
    if (full.size() >= 2 && full[1] == ':') {
        root = full.substr(0, 2) + "\\";
        full = full.substr(2);
    } else {
        root = "\\";
    }
#else
    root = "/";
#endif
    Vector<String> parts;
    size_t start = 0;
    while (start <= full.size()) {
        size_t end = full.find_first_of(tree::kSeparator == '/' ? "/" : "\\/", start);
        if (end == String::npos) end = full.size();
        const String part = full.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    *rootOut = root;
    return parts;
}

// The ignore files above a root inside a repository, from the repository's
// top down to the root's parent (the root's own are read when the walk lists
// it). Each applies to the root's paths with the components from its
// directory down to the root in front.
Shared<const IgnoreFrame> FramesAbove(const String& path) {
    String top;
    const Vector<String> parts = AbsoluteComponents(path, &top);
    auto directoryAt = [&](size_t count) {
        String directory = top;
        for (size_t i = 0; i < count; ++i) directory = Join(directory, parts[i], tree::kSeparator);
        return directory;
    };
    auto prefixFrom = [&](size_t level) {
        String prefix;
        for (size_t i = level; i < parts.size(); ++i) prefix += parts[i] + "/";
        return prefix;
    };
    size_t repository = parts.size();  // none
    for (size_t count = parts.size(); count-- > 0;) {
        tree::Status status;
        String why;
        if (tree::StatPath(Join(directoryAt(count), ".git", tree::kSeparator), false, &status, &why) &&
            status.kind != tree::Kind::Missing) {
            repository = count;
            break;
        }
    }
    if (repository == parts.size()) return nullptr;
    auto exclude = MakeShared<IgnoreList>();
    String text;
    const String gitDirectory = Join(directoryAt(repository), ".git", tree::kSeparator);
    if (ReadSmallFile(Join(Join(gitDirectory, "info", tree::kSeparator), "exclude", tree::kSeparator), &text))
        *exclude = ParseIgnoreFile(text);
    exclude->prefix = prefixFrom(repository);
    Shared<const IgnoreFrame> frame;
    for (size_t level = repository; level < parts.size(); ++level) {
        auto next = MakeShared<IgnoreFrame>();
        next->parent = frame;
        next->inRepository = true;
        next->exclude = exclude;
        for (const char* file : {".ignore", ".gitignore"}) {
            if (!ReadSmallFile(Join(directoryAt(level), file, tree::kSeparator), &text)) continue;
            IgnoreList list = ParseIgnoreFile(text);
            list.prefix = prefixFrom(level);
            (String(file) == ".ignore" ? next->ignoreFiles : next->gitFiles).push_back(std::move(list));
        }
        frame = next;
    }
    return frame;
}

// How many of a listing's files one hand-off carries: enough pieces that
// every worker gets some (four per worker), few enough that a hand-off's
// lock and wake-up are paid per hundreds of files, not per file.
size_t BatchSize(size_t files, int threads) {
    constexpr size_t kSmallest = 32;
    constexpr size_t kLargest = 1024;
    const size_t share = files / (static_cast<size_t>(threads) * 4);
    return share < kSmallest ? kSmallest : share > kLargest ? kLargest : share;
}

// The directories a worker has open, from the one it lists up towards the
// walk's root: a directory is opened relative to its nearest open ancestor,
// so that the system looks up the components below that ancestor (most
// often one) instead of every component of its path. A worker lists depth
// first, so its next directory is most often a child of the last one or of
// one of its ancestors; another worker's directory closes what is not above
// it. Each is opened by this worker, so a private descriptor table holds
// them too; the deepest few stay open, so few that all workers together
// keep at most kKeptPerWalk (far below the usual limit of 1,024 descriptors,
// which the host's own and the files being searched share).
class OpenAncestors {
public:
    explicit OpenAncestors(int workers) : keptLimit_(KeptPerWorker(workers)) {}
    ~OpenAncestors() {
        while (!kept_.empty()) Close();
    }
    OpenAncestors(const OpenAncestors&) = delete;
    OpenAncestors& operator=(const OpenAncestors&) = delete;

    // The directory at `path`, opened and kept until a directory not below
    // it is opened; null with the reason in *error.
    tree::Directory* Open(const String& path, String* error) {
        while (!kept_.empty() && !IsBelow(path, kept_.back()->Path())) Close();
        auto* directory = platform::NewObject<tree::Directory>();
        if (directory == nullptr) {
            *error = "no memory for the directory";
            return nullptr;
        }
        const bool opened = kept_.empty() ? directory->Open(path, error)
                                          : directory->OpenBelow(*kept_.back(), Below(path, kept_.back()->Path()),
                                                                 path, error);
        if (!opened) {
            platform::DeleteObject(directory);
            return nullptr;
        }
        if (kept_.size() == keptLimit_) {
            platform::DeleteObject(kept_.front());
            kept_.erase(kept_.begin());
        }
        kept_.push_back(directory);
        return directory;
    }

private:
    static constexpr size_t kKeptPerWorker = 16;
    static constexpr size_t kKeptPerWalk = 256;
    static size_t KeptPerWorker(int workers) {
        const size_t share = kKeptPerWalk / static_cast<size_t>(workers > 1 ? workers : 1);
        return share < 1 ? 1 : share > kKeptPerWorker ? kKeptPerWorker : share;
    }

    static bool IsSeparator(char c) { return c == '/' || c == tree::kSeparator; }
    // Whether `path` names something below `directory`, as JoinInto joins them.
    static bool IsBelow(const String& path, const String& directory) {
        if (directory.empty() || path.size() <= directory.size() || path.compare(0, directory.size(), directory) != 0)
            return false;
        return IsSeparator(directory.back()) || (IsSeparator(path[directory.size()]) && path.size() > directory.size() + 1);
    }
    static String Below(const String& path, const String& directory) {
        return path.substr(IsSeparator(directory.back()) ? directory.size() : directory.size() + 1);
    }
    void Close() {
        platform::DeleteObject(kept_.back());
        kept_.pop_back();
    }

    const size_t keptLimit_;
    Vector<tree::Directory*> kept_;
};

// The walk workers this process runs, of all its walks: several walks of
// one worker each, side by side (as a Dask worker's threads run shards), wait
// on the address space's lock as one walk's workers do.
std::atomic<int> workersInProcess{0};

// Counts the calling worker in workersInProcess while it lives.
struct WorkerCount {
    WorkerCount() { workersInProcess.fetch_add(1, std::memory_order_relaxed); }
    ~WorkerCount() { workersInProcess.fetch_sub(1, std::memory_order_relaxed); }
    WorkerCount(const WorkerCount&) = delete;
    WorkerCount& operator=(const WorkerCount&) = delete;
};

// A worker's listing, kept from one directory to the next: the entries with
// their names' memory, so that listing a directory allocates nothing for
// its names once the worker has listed one as large, and the files to
// search. (Copied entry by entry into a fresh vector, the names cost an
// allocation each and the growing vectors a copy, a few percent of a
// one-thread walk's own time.)
struct ListingScratch {
    Vector<tree::DirectoryEntry> entries;  // the first `count` are the listing's
    size_t count = 0;
    Vector<const String*> files;  // names in `entries` of the files to search

    // A listing far larger than most gives its memory back.
    void Trim() {
        constexpr size_t kKept = 4096;
        if (entries.size() <= kKept) return;
        entries.resize(kKept);
        entries.shrink_to_fit();
        files.clear();
        files.shrink_to_fit();
    }
};

class Walker {
public:
    Walker(const Settings& settings, Delivery& delivery, int threads)
        : settings_(settings), delivery_(delivery), threads_(threads) {}

    void Run(const Vector<String>& paths) {
        // No path: the current directory, its entries named without "./".
        if (paths.empty()) AddRoot(".", "");
        for (const String& path : paths) AddRoot(path, path);
        workers_.reserve(static_cast<size_t>(threads_));
        // The workers' whole-file buffers as one block: mapped once, and
        // unmapped once at the end. Each worker's own block was mapped as it
        // started, while the others took page faults that then queued for the
        // same lock of the address space, and unmapped as it ended. Without
        // the memory it stays empty, and each worker allocates its own.
        (void)wholeFileBuffers_.Resize(kWholeFileSlot * static_cast<size_t>(threads_));
        // A worker per root to begin with; more start as listings hand out
        // work (Push), so that one file searched at -jN costs no more
        // threads and descriptor tables than at -j1.
        {
            std::lock_guard<std::mutex> hold(lock_);
            ReserveWorkers(std::max<size_t>(1, pending_));
        }
        StartReserved();
        desk_.Serve();
        // No worker could be had: the calling thread walks on alone.
        if (LeftToTheCaller()) Work(WorkerKind::Caller);
        Vector<platform::Thread> workers;
        {
            std::lock_guard<std::mutex> hold(spawnLock_);
            workers.swap(workers_);
        }
        for (platform::Thread& worker : workers) platform::JoinThread(&worker);
        searches_.clear();
    }

private:
    void AddRoot(const String& path, const String& name) {
        tree::Status status;
        String why;
        if (!tree::StatPath(path, true, &status, &why)) return delivery_.Fail(Shown(name), TRAWL_ERR_OPEN, why);
        if (status.kind == tree::Kind::Missing)
            return delivery_.Fail(Shown(name), TRAWL_ERR_NOT_FOUND, "No such file or directory");
        Job job;
        job.path = path;
        job.name = name;
        if (status.kind == tree::Kind::Directory) {
            job.type = Job::Type::Directory;
            job.ignores = settings_.Has(TRAWL_WALK_NO_IGNORE) ? nullptr : FramesAbove(path);
        }
        jobs_.push_back(std::move(job));
        ++pending_;
    }

    // Counts up to `wanted` workers more as running, as far as the walk's
    // threads allow (the lock held); StartReserved starts them. The walk
    // cannot end before they have: they count as running until each has
    // started and ended.
    void ReserveWorkers(size_t wanted) {
        if (refused_) return;
        const size_t room = static_cast<size_t>(threads_ - started_.load(std::memory_order_relaxed));
        const int count = static_cast<int>(std::min(wanted, room));
        running_ += count;
        started_.fetch_add(count, std::memory_order_relaxed);
        unstarted_.fetch_add(count, std::memory_order_relaxed);
    }

    // Starts two of the reserved workers, each of which starts two more
    // when it begins, and so on: 14 threads start in four rounds, not one
    // after another. Threads are started without the walk's lock, since a
    // new thread often runs at once on its creator's core: started under
    // the lock (which each new thread first waits for) and one by one, 14
    // threads took the first worker 10 ms.
    void StartReserved() {
        for (int round = 0; round < 2; ++round) {
            int left = unstarted_.load(std::memory_order_relaxed);
            do {
                if (left == 0) return;
            } while (!unstarted_.compare_exchange_weak(left, left - 1, std::memory_order_relaxed));
            platform::Thread worker;
            if (!platform::StartThread(&worker, RunWorker, this)) return Refused();
            std::lock_guard<std::mutex> hold(spawnLock_);
            workers_.push_back(worker);  // within the capacity reserved
        }
    }

    static void RunWorker(void* walker) { static_cast<Walker*>(walker)->Work(WorkerKind::Thread); }

    // A worker the system would not start: the walk makes do with the
    // workers it has, and asks for no more (those reserved but not started
    // are given up too, since nobody may be left to start them). When it
    // has none, the calling thread stops serving and walks itself.
    void Refused() {
        std::lock_guard<std::mutex> hold(lock_);
        refused_ = true;
        const int dropped = 1 + unstarted_.exchange(0, std::memory_order_relaxed);
        running_ -= dropped;
        started_.fetch_sub(dropped, std::memory_order_relaxed);
        if (running_ == 0) desk_.Close();
    }

    // Whether work is left that no worker will do (the lock not held): then
    // the calling thread counts as the walk's one worker.
    bool LeftToTheCaller() {
        std::lock_guard<std::mutex> hold(lock_);
        if (pending_ == 0) return false;
        ++running_;
        started_.fetch_add(1, std::memory_order_relaxed);
        return true;
    }

    // Whether a job handed out now would find a worker: an idle one, or one
    // that may still be started.
    bool WorkerAvailable() const {
        return idle_.load(std::memory_order_relaxed) > 0 ||
               (!refused_.load(std::memory_order_relaxed) && started_.load(std::memory_order_relaxed) < threads_);
    }

    // Queues `jobs` in one step, waking as many idle workers as they can use
    // and starting more when those are too few.
    void Push(Vector<Job>* jobs) {
        if (jobs->empty()) return;
        size_t count = jobs->size();
        {
            std::lock_guard<std::mutex> hold(lock_);
            for (Job& job : *jobs) jobs_.push_back(std::move(job));
            pending_ += count;
            const size_t idle = static_cast<size_t>(idle_.load(std::memory_order_relaxed));
            if (count > idle) ReserveWorkers(count - idle);
        }
        jobs->clear();
        if (count == 1) wake_.notify_one();
        else wake_.notify_all();
        StartReserved();
    }

    // The walk's threads, and the calling thread when none could be had: it
    // keeps its own signal mask and descriptor table.
    enum class WorkerKind { Thread, Caller };

    void Work(WorkerKind kind) {
        StartReserved();
        const WorkerCount counted;
        if (kind == WorkerKind::Thread) tree::PrepareWalkWorker(settings_.Has(TRAWL_WALK_PRIVATE_DESCRIPTORS));
        platform::HeapWatch watch(&delivery_.counters().outOfMemory, delivery_.StopPointer());
        FileSearch& search = NewSearch();
        OpenAncestors ancestors(threads_);
        ListingScratch scratch;
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> hold(lock_);
                idle_.fetch_add(1, std::memory_order_relaxed);
                wake_.wait(hold, [this] { return !jobs_.empty() || pending_ == 0; });
                idle_.fetch_sub(1, std::memory_order_relaxed);
                if (jobs_.empty()) break;
                job = std::move(jobs_.back());
                jobs_.pop_back();
            }
            if (!delivery_.Stopping()) Process(job, search, ancestors, scratch);
            std::lock_guard<std::mutex> hold(lock_);
            if (--pending_ == 0) wake_.notify_all();
        }
        std::lock_guard<std::mutex> hold(lock_);
        if (--running_ == 0) desk_.Close();
    }

    // A worker's searches, kept by the walk until every worker has ended:
    // the calling thread frees their buffers then. A worker freeing its own
    // as it ended unmapped them while the others still ran, and each unmapping
    // stopped all of their cores to flush address translations: at 15
    // threads, the last few milliseconds of a 70 ms walk.
    FileSearch& NewSearch() {
        std::lock_guard<std::mutex> hold(spawnLock_);
        uint8_t* const whole =
            wholeFileBuffers_.empty() ? nullptr : wholeFileBuffers_.data() + searches_.size() * kWholeFileSlot;
        return searches_.emplace_back(delivery_, desk_, workersInProcess, whole);
    }

    void Process(const Job& job, FileSearch& search, OpenAncestors& ancestors, ListingScratch& scratch) {
        switch (job.type) {
            case Job::Type::Named: return search.SearchNamed(job.path);
            case Job::Type::Directory: return ListDirectory(job, search, ancestors, scratch);
            case Job::Type::Files:
                search.EnterDirectory(job.path, job.name);
                for (const String& entry : job.files) {
                    if (delivery_.Stopping()) return;
                    search.SearchEntry(nullptr, entry);
                }
                return;
        }
    }

    // The ignore files of a directory, on top of its parent's.
    Shared<const IgnoreFrame> FrameFor(const Job& job, const ListingScratch& listing) {
        if (settings_.Has(TRAWL_WALK_NO_IGNORE)) return nullptr;
        bool hasGit = false, hasIgnore = false, hasGitignore = false;
        for (size_t i = 0; i < listing.count; ++i) {
            const tree::DirectoryEntry& entry = listing.entries[i];
            hasGit |= entry.name == ".git";
            hasIgnore |= entry.name == ".ignore";
            hasGitignore |= entry.name == ".gitignore";
        }
        const bool inRepository = hasGit || (job.ignores != nullptr && job.ignores->inRepository);
        if (!hasGit && !hasIgnore && !(hasGitignore && inRepository)) return job.ignores;
        auto frame = MakeShared<IgnoreFrame>();
        frame->parent = job.ignores;
        frame->inRepository = inRepository;
        frame->exclude = job.ignores != nullptr ? job.ignores->exclude : nullptr;
        const size_t strip = job.relative.empty() ? 0 : job.relative.size() + 1;
        String text;
        if (hasGit) {
            auto exclude = MakeShared<IgnoreList>();
            if (ReadSmallFile(Join(Join(Join(job.path, ".git", tree::kSeparator), "info", tree::kSeparator),
                                   "exclude", tree::kSeparator),
                              &text))
                *exclude = ParseIgnoreFile(text);
            exclude->strip = strip;
            frame->exclude = exclude;
        }
        if (hasIgnore && ReadSmallFile(Join(job.path, ".ignore", tree::kSeparator), &text)) {
            frame->ignoreFiles.push_back(ParseIgnoreFile(text));
            frame->ignoreFiles.back().strip = strip;
        }
        if (hasGitignore && inRepository && ReadSmallFile(Join(job.path, ".gitignore", tree::kSeparator), &text)) {
            frame->gitFiles.push_back(ParseIgnoreFile(text));
            frame->gitFiles.back().strip = strip;
        }
        return frame;
    }

    // With TRAWL_WALK_FOLLOW: false for a link back to one of the
    // directory's ancestors (reported). A directory reached by two routes is
    // walked under both, as ripgrep does, so that what is reported never
    // depends on which worker got there first.
    bool EnterOnce(const Job& job, const tree::Directory& directory, Shared<const Ancestor>* self) {
        tree::Identity identity;
        if (!directory.GetIdentity(&identity)) return true;
        for (const Ancestor* up = job.ancestors.get(); up != nullptr; up = up->parent.get()) {
            if (up->identity == identity) {
                delivery_.Fail(Shown(job.name), TRAWL_ERR_LOOP,
                               "a symbolic link loop back to " + up->name + " (not searched again)");
                return false;
            }
        }
        *self = MakeShared<const Ancestor>(Ancestor{identity, job.ancestors, Shown(job.name)});
        return true;
    }

    void ListDirectory(const Job& job, FileSearch& search, OpenAncestors& ancestors, ListingScratch& listing) {
        String why;
        tree::Directory* opened = ancestors.Open(job.path, &why);
        if (opened == nullptr) return delivery_.Fail(Shown(job.name), TRAWL_ERR_OPEN, why);
        tree::Directory& directory = *opened;
        Shared<const Ancestor> self;
        if (settings_.Has(TRAWL_WALK_FOLLOW) && !EnterOnce(job, directory, &self)) return;
        // A stop (or memory run out) ends the listing too: the entries of a
        // large directory would otherwise still be gathered.
        listing.count = 0;
        Vector<tree::DirectoryEntry>& entries = listing.entries;
        while (!delivery_.Stopping()) {
            if (listing.count == entries.size()) entries.emplace_back();
            if (!directory.Next(&entries[listing.count], &why)) break;
            ++listing.count;
        }
        if (!why.empty()) delivery_.Fail(Shown(job.name), TRAWL_ERR_READ, why);
        const Shared<const IgnoreFrame> frame = FrameFor(job, listing);
        Vector<Job> directories;
        Vector<const String*>& files = listing.files;
        files.clear();
        for (size_t i = 0; i < listing.count; ++i) {
            if (delivery_.Stopping()) return listing.Trim();
            tree::DirectoryEntry& item = entries[i];
            const bool isDirectory = Kept(job, directory, frame, item);
            if (item.kind == tree::Kind::Missing) continue;  // left out
            if (!isDirectory) {
                files.push_back(&item.name);
                continue;
            }
            Job child;
            child.type = Job::Type::Directory;
            child.path = Join(job.path, item.name, tree::kSeparator);
            child.name = Join(job.name, item.name, tree::kSeparator);
            child.relative = job.relative.empty() ? item.name : job.relative + "/" + item.name;
            child.depth = job.depth + 1;
            child.ignores = frame;
            child.ancestors = self;
            directories.push_back(std::move(child));
        }
        Push(&directories);
        SearchFiles(job, directory, files, search);
        listing.Trim();
    }

    // Whether `item` is walked: false for a file that is; true for a
    // directory that is; its kind set to Missing when it is left out.
    bool Kept(const Job& job, const tree::Directory& directory, const Shared<const IgnoreFrame>& frame,
              tree::DirectoryEntry& item) {
        auto leaveOut = [&item] {
            item.kind = tree::Kind::Missing;
            return false;
        };
        if (!settings_.Has(TRAWL_WALK_VCS) && IsVersionControl(item.name)) return leaveOut();
        if (!settings_.Has(TRAWL_WALK_HIDDEN) && (item.name[0] == '.' || item.hiddenAttribute)) return leaveOut();
        if (item.kind == tree::Kind::Link) {
            if (!settings_.Has(TRAWL_WALK_FOLLOW)) return leaveOut();
            item.kind = directory.KindOf(item.name, true, nullptr);
            if (item.kind == tree::Kind::Missing) {
                delivery_.Fail(Join(job.name, item.name, tree::kSeparator), TRAWL_ERR_NOT_FOUND,
                               "a symbolic link to nothing");
                return false;
            }
        }
        if (item.kind != tree::Kind::File && item.kind != tree::Kind::Directory) return leaveOut();  // FIFOs, ...
        const bool isDirectory = item.kind == tree::Kind::Directory;
        if (settings_.maxDepth >= 0 && job.depth + 1 > settings_.maxDepth) return leaveOut();
        const GlobFilter& globs = settings_.globs;
        // The path from the root, for the rules (only when there are any).
        String relative;
        if (!globs.Empty() || frame != nullptr)
            relative = job.relative.empty() ? item.name : job.relative + "/" + item.name;
        const Verdict glob = globs.Empty() ? Verdict::None : globs.Decide(relative, item.name, isDirectory);
        if (glob == Verdict::Ignore) return leaveOut();
        if (glob == Verdict::None && frame != nullptr && frame->Ignored(relative, item.name, isDirectory))
            return leaveOut();
        if (!isDirectory && glob == Verdict::None && !settings_.types.Searched(item.name)) return leaveOut();
        return isDirectory;
    }

    // The listing's files: searched here, relative to the open directory,
    // but for the batches given to workers that are idle meanwhile.
    void SearchFiles(const Job& job, const tree::Directory& directory, const Vector<const String*>& files,
                     FileSearch& search) {
        const size_t batch = BatchSize(files.size(), threads_);
        size_t end = files.size();
        if (WorkerAvailable() && files.size() > batch) {
            Vector<Job> batches;
            for (size_t start = batch; start < files.size(); start += batch) {
                Job given;
                given.type = Job::Type::Files;
                given.path = job.path;
                given.name = job.name;
                const size_t stop = start + batch < files.size() ? start + batch : files.size();
                given.files.reserve(stop - start);
                for (size_t i = start; i < stop; ++i) given.files.push_back(*files[i]);
                batches.push_back(std::move(given));
            }
            end = batch;
            Push(&batches);
        }
        search.EnterDirectory(job.path, job.name);
        for (size_t i = 0; i < end; ++i) {
            if (delivery_.Stopping()) return;
            search.SearchEntry(&directory, *files[i]);
        }
    }

    const Settings& settings_;
    Delivery& delivery_;
    int threads_;
    ExtractionDesk desk_;
    std::mutex lock_;
    std::condition_variable wake_;
    Vector<Job> jobs_;
    size_t pending_ = 0;
    int running_ = 0;
    // A worker's part of wholeFileBuffers_, in whole pages.
    static constexpr size_t kWholeFileSlot = (FileSearch::kWholeFileBufferSize + 4095) / 4096 * 4096;
    platform::HeapBuffer<uint8_t> wholeFileBuffers_;  // a slot per worker, or empty (each allocates its own)
    std::mutex spawnLock_;         // guards workers_ and searches_
    Vector<platform::Thread> workers_;  // started so far
    std::deque<FileSearch, platform::HeapAllocator<FileSearch>> searches_;  // the workers', until the walk ends
    std::atomic<int> started_{0};    // workers reserved (changed under lock_, read without it)
    std::atomic<int> unstarted_{0};  // of those, the ones no thread has been made for yet
    std::atomic<int> idle_{0};
    std::atomic<bool> refused_{false};  // a worker could not be started: no more are asked for
};

}  // namespace

void JoinInto(String* out, const String& directory, const String& name, char separator) {
    out->assign(directory);
    if (!directory.empty() && directory.back() != '/' && directory.back() != tree::kSeparator) *out += separator;
    *out += name;
}

bool ReadSettings(const trawl_expression* expression, const trawl_walk_options* options, Settings* settings,
                  String* error) {
    trawl_walk_options known;
    trawl_walk_options_init(&known);
    if (options != nullptr) {
        // The fields the caller's size covers; the rest keep their defaults.
        const size_t size = options->size < sizeof known ? options->size : sizeof known;
        std::memcpy(&known, options, size);
        known.size = sizeof known;
    }
    if (expression != nullptr) settings->expressions.push_back(expression);
    for (uint32_t i = 0; i < known.more_expression_count; ++i) {
        if (known.more_expressions == nullptr || known.more_expressions[i] == nullptr)
            return *error = "an expression is null", false;
        settings->expressions.push_back(known.more_expressions[i]);
    }
    settings->utf16Expression = known.utf16_expression;
    settings->flags = known.flags;
    settings->mode = known.mode;
    settings->threads = known.threads > 0 ? known.threads
                                          : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    settings->maxDepth = (known.flags & TRAWL_WALK_MAX_DEPTH) != 0 ? std::max(0, known.max_depth) : -1;
    settings->maxFileSize = known.max_file_size;
    settings->pool = known.pool;
    settings->splitThreads = known.split_threads;
    settings->onExtraction = known.on_extraction;
    settings->extractionContext = known.extraction_context;
    settings->maxMemberSize = known.max_member_size;
    settings->password = known.password;
    settings->passwordContext = known.password_context;
    auto each = [&](const char* const* globs, uint32_t count, auto add) {
        for (uint32_t i = 0; i < count; ++i) {
            String why;
            if (globs[i] == nullptr) return *error = "a glob is null", false;
            if (!add(String(globs[i]), &why)) return *error = "the glob '" + String(globs[i]) + "': " + why, false;
        }
        return true;
    };
    return each(known.globs, known.glob_count,
                [&](const String& glob, String* why) { return settings->globs.Add(glob, why); }) &&
           each(known.type_globs, known.type_glob_count,
                [&](const String& glob, String* why) { return settings->types.Select(glob, why); }) &&
           each(known.type_not_globs, known.type_not_glob_count,
                [&](const String& glob, String* why) { return settings->types.Reject(glob, why); });
}

void StopWalk(std::atomic<bool>* stop) {
    stop->store(true, std::memory_order_relaxed);
    tree::WakeStreamReaders(*stop);
}

void RunWalk(const Settings& settings, const Vector<String>& paths, trawl_walk_callback callback,
             void* context, std::atomic<bool>* stop, Counters* counters) {
    Delivery delivery(settings, callback, context, stop, counters);
    Walker walker(settings, delivery, settings.threads);
    walker.Run(paths);
    if (settings.Has(TRAWL_WALK_SORT_PATH)) delivery.DeliverKept();
}

}  // namespace trawl::walk
