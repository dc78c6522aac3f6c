// The tree search: the engine's walk (trawl_walk.h) run on a thread of its
// own, its workers' results queued for the Python generator that takes them
// in batches, so that the interpreter's lock is taken once per batch and not
// per file, and never by a worker.
#include <pybind11/stl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "binding.h"
#include "trawl_walk.h"

namespace trawl_python {
namespace {

// Results waiting for the generator: a bound, so that a consumer slower than
// the walk holds the workers back instead of memory filling up.
constexpr size_t kQueueLimit = 1 << 14;
// How often a generator waiting for results lets Python run its signal
// handlers.
constexpr std::chrono::milliseconds kSignalCheckInterval{100};

struct WalkDeleter {
    void operator()(trawl_walk* walk) const { trawl_walk_free(walk); }
};

std::vector<const char*> PointersTo(const std::vector<std::string>& texts) {
    std::vector<const char*> pointers;
    for (const std::string& text : texts) pointers.push_back(text.c_str());
    return pointers;
}

// The walk's rules as the Python layer hands them over, and the engine's
// options record that points into them (so they must outlive it).
struct WalkRules {
    uint32_t flags = 0;
    int32_t threads = 0;    // 0: one per core
    int32_t maxDepth = -1;  // -1: no limit
    std::vector<std::string> globs;
    uint64_t maxFileSize = 0;
    std::vector<const char*> globPointers;

    trawl_walk_options Options(bool valueOnly) {
        trawl_walk_options options;
        trawl_walk_options_init(&options);
        options.flags = flags;
        options.mode = ModeOf(valueOnly);
        options.threads = threads;
        if (maxDepth >= 0) {
            options.flags |= TRAWL_WALK_MAX_DEPTH;
            options.max_depth = maxDepth;
        }
        globPointers = PointersTo(globs);
        options.glob_count = static_cast<uint32_t>(globPointers.size());
        options.globs = globPointers.empty() ? nullptr : globPointers.data();
        options.max_file_size = maxFileSize;
        return options;
    }
};

// A walk entry that is an error, as a failed Result.
Result FailedEntry(const trawl_walk_entry& entry) {
    Result result;
    result.path = entry.name != nullptr ? entry.name : "";
    result.failed = true;
    if (entry.error != nullptr) {
        result.failure = FailureOf(*entry.error, result.path);
        result.failure.code = entry.code;
    } else {
        result.failure = Failure{entry.code, -1, trawl_code_name(entry.code), result.path};
    }
    return result;
}

// The Result of a walk's entry, or none for a file searched that satisfies
// nothing unless every file was asked for: most files of a large tree
// never become Results.
std::optional<Result> ResultOf(const trawl_walk_entry& entry, uint64_t maxHits, bool allFiles) {
    if (!allFiles && entry.code == TRAWL_OK && entry.result != nullptr && entry.result->value == 0)
        return std::nullopt;
    if (entry.code != TRAWL_OK) return FailedEntry(entry);
    Result result;
    result.path = entry.name;
    if (entry.result != nullptr) FillResult(&result, *entry.result, entry.hits, entry.hit_count, maxHits);
    return result;
}

// A walk made from the rules, or the reason it cannot be raised.
std::unique_ptr<trawl_walk, WalkDeleter> NewWalk(const trawl_expression* expression, const trawl_walk_options& options) {
    trawl_walk* walk = nullptr;
    trawl_error error{};
    if (trawl_walk_new(expression, &options, &walk, &error) != TRAWL_OK) Raise(FailureOf(error, std::string()));
    return std::unique_ptr<trawl_walk, WalkDeleter>(walk);
}

class TreeSearch {
public:
    // A text with the UTF-16 byte-order mark is searched as UTF-16 when
    // `expression` was compiled with TRAWL_UTF16_BOM.
    TreeSearch(std::shared_ptr<Expression> expression, std::vector<std::string> paths, WalkRules rules,
               bool valueOnly, uint64_t maxHits, bool allFiles)
        : expression_(std::move(expression)), paths_(std::move(paths)),
          rules_(std::move(rules)), maxHits_(maxHits), allFiles_(allFiles) {
        options_ = rules_.Options(valueOnly);
        walk_ = NewWalk(expression_->compiled(), options_);
        pathPointers_ = PointersTo(paths_);
        runner_ = std::thread([this] { Run(); });
    }

    ~TreeSearch() { Close(); }

    // The results found since the last call, waiting (without the GIL) for
    // at least one; empty once the walk has ended and all were taken. A
    // signal's handler (Ctrl-C's KeyboardInterrupt) runs while it waits.
    std::vector<Result> NextBatch() {
        std::vector<Result> batch;
        for (;;) {
            {
                py::gil_scoped_release release;
                std::unique_lock<std::mutex> hold(lock_);
                if (ready_.wait_for(hold, kSignalCheckInterval, [this] { return !queue_.empty() || finished_; })) {
                    batch.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
                    queue_.clear();
                    room_.notify_all();
                    break;
                }
            }
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        }
        if (batch.empty() && runCode_ != TRAWL_OK && runCode_ != TRAWL_ERR_STOPPED) {
            const Failure failure = FailureOf(runError_, std::string());
            runCode_ = TRAWL_OK;  // raised once
            Raise(failure);
        }
        return batch;
    }

    // Stops the walk (when it still runs) and waits for its thread.
    void Close() {
        if (!runner_.joinable()) return;
        {
            std::lock_guard<std::mutex> hold(lock_);
            closing_ = true;
            room_.notify_all();
        }
        trawl_walk_stop(walk_.get());
        if (PyGILState_Check()) {
            py::gil_scoped_release release;
            runner_.join();
        } else {
            runner_.join();
        }
    }

private:
    void Run() {
        trawl_error error{};
        const int32_t code = trawl_walk_run(walk_.get(), pathPointers_.data(), pathPointers_.size(), OnEntry, this,
                                            nullptr, &error);
        std::lock_guard<std::mutex> hold(lock_);
        runCode_ = code;
        runError_ = error;
        runError_.code = code;
        finished_ = true;
        ready_.notify_all();
    }

    // On the walk's workers: the entry as a Result, queued.
    static int OnEntry(void* context, const trawl_walk_entry* entry) {
        TreeSearch& self = *static_cast<TreeSearch*>(context);
        std::optional<Result> result = ResultOf(*entry, self.maxHits_, self.allFiles_);
        if (!result) return 0;
        std::unique_lock<std::mutex> hold(self.lock_);
        self.room_.wait(hold, [&self] { return self.queue_.size() < kQueueLimit || self.closing_; });
        if (self.closing_) return 1;
        self.queue_.push_back(std::move(*result));
        if (self.queue_.size() == 1) self.ready_.notify_one();
        return 0;
    }

    std::shared_ptr<Expression> expression_;  // kept alive for the walk
    std::vector<std::string> paths_;
    std::vector<const char*> pathPointers_;
    WalkRules rules_;
    uint64_t maxHits_;
    bool allFiles_;  // a result for every file, not only the satisfying ones and the failures
    trawl_walk_options options_{};
    std::unique_ptr<trawl_walk, WalkDeleter> walk_;

    std::mutex lock_;
    std::condition_variable ready_;  // a result queued, or the walk ended
    std::condition_variable room_;   // the queue has room again, or closing
    std::deque<Result> queue_;
    bool finished_ = false;
    bool closing_ = false;
    int32_t runCode_ = TRAWL_OK;
    trawl_error runError_{};
    std::thread runner_;  // last: started once everything above exists
};

// A tree searched to its end on the calling thread's walk, without the GIL,
// its results handed over together: for a search whose results are all
// taken at once (a shard of a distributed search), so that no Python thread
// is woken, and takes the interpreter's lock, for each result that the walk
// finds, as the generator of TreeSearch is.
std::vector<Result> SearchCollected(const std::shared_ptr<Expression>& expression, const std::vector<std::string>& paths,
                                    WalkRules rules, bool valueOnly, uint64_t maxHits, bool allFiles) {
    struct Gathered {
        std::mutex lock;
        std::vector<Result> results;
        uint64_t maxHits;
        bool allFiles;

        static int OnEntry(void* context, const trawl_walk_entry* entry) {
            Gathered& self = *static_cast<Gathered*>(context);
            std::optional<Result> result = ResultOf(*entry, self.maxHits, self.allFiles);
            if (result) {
                std::lock_guard<std::mutex> hold(self.lock);
                self.results.push_back(std::move(*result));
            }
            return 0;
        }
    };
    const trawl_walk_options options = rules.Options(valueOnly);
    std::unique_ptr<trawl_walk, WalkDeleter> walk = NewWalk(expression->compiled(), options);
    const std::vector<const char*> pointers = PointersTo(paths);
    Gathered gathered;
    gathered.maxHits = maxHits;
    gathered.allFiles = allFiles;
    trawl_error error{};
    int32_t code;
    {
        py::gil_scoped_release release;
        code = trawl_walk_run(walk.get(), pointers.data(), pointers.size(), Gathered::OnEntry, &gathered, nullptr,
                              &error);
    }
    if (code != TRAWL_OK) {
        error.code = code;
        Raise(FailureOf(error, std::string()));
    }
    return std::move(gathered.results);
}

// A file's size, asked of the file system relative to its directory: the
// directory is opened once for the run of its files that a worker gets (the
// walk hands out a listing's files in batches), so that the kernel does not
// look up every component of every file's path again.
class SizeReader {
public:
    SizeReader() = default;
    SizeReader(const SizeReader&) = delete;
    SizeReader& operator=(const SizeReader&) = delete;
    ~SizeReader() { CloseDirectory(); }

    uint64_t SizeOf(const char* path) {
        struct stat status;
        const char* slash = std::strrchr(path, '/');
        if (slash != nullptr && slash[1] != '\0' && OpenDirectory(path, static_cast<size_t>(slash - path)) &&
            fstatat(descriptor_, slash + 1, &status, 0) == 0)
            return static_cast<uint64_t>(status.st_size);
        return stat(path, &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
    }

private:
    bool OpenDirectory(const char* path, size_t length) {
        if (length == 0) length = 1;  // a file directly under "/"
        if (descriptor_ >= 0 && directory_.compare(0, std::string::npos, path, length) == 0) return true;
        CloseDirectory();
        directory_.assign(path, length);
        descriptor_ = open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        return descriptor_ >= 0;
    }

    void CloseDirectory() {
        if (descriptor_ >= 0) close(descriptor_);
        descriptor_ = -1;
    }

    std::string directory_;
    int descriptor_ = -1;
};

// What a listing walk collects on its workers, without the GIL: the entries
// it could not reach as failed Results, and each file handed to
// `Files::Add` with the reader that asks the file system for its size. Each worker thread
// collects into a part of its own, so that the workers do not queue for one
// lock per file; `Merged` joins the parts when the walk is over.
template <typename Files>
class Collected {
public:
    static int OnEntry(void* context, const trawl_walk_entry* entry) {
        Part& part = static_cast<Collected*>(context)->Mine();
        if (entry->code != TRAWL_OK) {
            part.errors.push_back(FailedEntry(*entry));
            return 0;
        }
        part.files.Add(*entry, part.sizes);
        return 0;
    }

    explicit Collected(Files prototype = Files()) : prototype_(std::move(prototype)) {}

    // Called after the walk, on the thread that ran it.
    std::pair<Files, std::vector<Result>> Merged() {
        std::pair<Files, std::vector<Result>> merged;
        for (Part& part : parts_) {
            merged.first.Merge(std::move(part.files));
            for (Result& error : part.errors) merged.second.push_back(std::move(error));
        }
        return merged;
    }

private:
    struct Part {
        Files files;
        std::vector<Result> errors;
        SizeReader sizes;
    };

    // The calling thread's part, made at its first entry of this walk. The
    // thread remembers the walk by a number no other walk gets (an address
    // could be reused by a later walk while a pool thread still holds it).
    Part& Mine() {
        thread_local uint64_t walkOfPart = 0;
        thread_local Part* part = nullptr;
        if (walkOfPart != number_) {
            std::lock_guard<std::mutex> hold(lock_);
            part = &parts_.emplace_back();
            part->files = prototype_;
            walkOfPart = number_;
        }
        return *part;
    }

    static uint64_t NextNumber() {
        static std::atomic<uint64_t> last{0};
        return ++last;
    }

    const uint64_t number_ = NextNumber();
    const Files prototype_;  // what each part's files start as
    std::mutex lock_;
    std::deque<Part> parts_;  // a deque: a part stays where it is as others are added
};

// The files a walk would search, each with its size.
struct FileSizes {
    std::vector<std::string> paths;
    std::vector<uint64_t> sizes;

    void Add(const trawl_walk_entry& entry, SizeReader& reader) {
        paths.emplace_back(entry.name);
        sizes.push_back(reader.SizeOf(entry.path));
    }

    void Merge(FileSizes&& other) {
        if (paths.empty()) {
            *this = std::move(other);
            return;
        }
        for (std::string& path : other.paths) paths.push_back(std::move(path));
        sizes.insert(sizes.end(), other.sizes.begin(), other.sizes.end());
    }
};

// The files a walk would search totalled per directory (the directory of
// each file's name): how many and their bytes. A directory with no file of
// its own to search is not among them, and no Python object is made per
// file. With `sampleEvery` above 1 the bytes are an estimate, the count
// times the mean size of the files measured: the first of a directory's
// files that a worker gets and every `sampleEvery`-th after it, and, once
// one of them is large, every file after it (a directory of large files is
// where an estimate would be off by the most bytes: without that, one of
// the kernel tree's 14 shards weighed 1.64 times their mean by its files'
// true sizes, with it 1.17 (1.16 with every size asked)).
struct DirectoryTotals {
    // A file at least this large makes the rest of its directory's files
    // (those the same worker gets) measured one by one: ten files' worth of the per-file cost by which
    // the shards are weighed.
    static constexpr uint64_t kLargeFile = 256 * 1024;

    struct Total {
        uint64_t files = 0;
        uint64_t measured = 0;       // the files whose size was asked
        uint64_t measuredBytes = 0;  // and their bytes
        bool measureAll = false;     // a large file was met

        uint64_t Bytes() const {
            if (measured == files) return measuredBytes;
            return static_cast<uint64_t>(static_cast<double>(measuredBytes) / static_cast<double>(measured) *
                                         static_cast<double>(files));
        }
    };
    uint64_t sampleEvery = 1;
    std::unordered_map<std::string, Total> directories;
    // The last directory added to, as a run of one directory's files is the
    // common case: its name is not looked up again for each file.
    std::string lastName;
    Total* last = nullptr;

    void Add(const trawl_walk_entry& entry, SizeReader& reader) {
        const char* name = entry.name;
        const char* slash = std::strrchr(name, '/');
        // A file named without a directory has "" for its directory, as
        // os.path.dirname gives.
        const size_t length = slash == nullptr ? 0 : static_cast<size_t>(slash - name);
        if (last == nullptr || lastName.compare(0, std::string::npos, name, length) != 0) {
            lastName.assign(name, length);
            last = &directories[lastName];
        }
        Total& total = *last;
        if (total.measureAll || total.files % sampleEvery == 0) {
            const uint64_t size = reader.SizeOf(entry.path);
            ++total.measured;
            total.measuredBytes += size;
            total.measureAll = total.measureAll || size >= kLargeFile;
        }
        ++total.files;
    }

    // Another part's totals added: a directory whose files two parts got
    // has the bytes of both estimates.
    void Merge(DirectoryTotals&& other) {
        for (const auto& [directory, total] : other.directories) {
            Total& sum = directories[directory];
            const uint64_t bytes = sum.Bytes() + total.Bytes();
            sum.files += total.files;
            sum.measured = sum.files;  // what is kept from here on is the sum itself
            sum.measuredBytes = bytes;
        }
    }
};

// Runs a listing walk of `paths` by `rules`, `Collector::OnEntry` called for
// each file and error, without the GIL; a failure of the walk itself raises.
template <typename Collector>
void RunListing(const std::vector<std::string>& paths, WalkRules rules, Collector* collector) {
    rules.flags |= TRAWL_WALK_LIST_ONLY;
    const trawl_walk_options options = rules.Options(true);
    std::unique_ptr<trawl_walk, WalkDeleter> walk = NewWalk(nullptr, options);
    const std::vector<const char*> pointers = PointersTo(paths);
    trawl_error error{};
    int32_t code;
    {
        py::gil_scoped_release release;
        code = trawl_walk_run(walk.get(), pointers.data(), pointers.size(), Collector::OnEntry, collector, nullptr,
                              &error);
    }
    if (code != TRAWL_OK) Raise(FailureOf(error, std::string()));
}

py::tuple ListFiles(const std::vector<std::string>& paths, WalkRules rules) {
    Collected<FileSizes> collected;
    RunListing(paths, std::move(rules), &collected);
    auto [files, errors] = collected.Merged();
    py::list names(files.paths.size());
    for (size_t i = 0; i < files.paths.size(); ++i) names[i] = FileSystemText(files.paths[i]);
    return py::make_tuple(names, py::cast(files.sizes), py::cast(std::move(errors)));
}

py::tuple ListDirectories(const std::vector<std::string>& paths, WalkRules rules, uint64_t sampleEvery) {
    if (sampleEvery == 0) throw py::value_error("sample_every must be positive");
    DirectoryTotals prototype;
    prototype.sampleEvery = sampleEvery;
    Collected<DirectoryTotals> collected(std::move(prototype));
    RunListing(paths, std::move(rules), &collected);
    auto [totals, errors] = collected.Merged();
    const auto& directories = totals.directories;
    py::list names(directories.size());
    py::list files(directories.size());
    py::list bytes(directories.size());
    size_t index = 0;
    for (const auto& [directory, total] : directories) {
        names[index] = FileSystemText(directory);
        files[index] = total.files;
        bytes[index] = total.Bytes();
        ++index;
    }
    return py::make_tuple(names, files, bytes, py::cast(std::move(errors)));
}

}  // namespace

void RegisterTree(py::module_& module) {
    py::class_<WalkRules>(module, "WalkRules")
        .def(py::init([](uint32_t flags, int32_t threads, int32_t maxDepth, std::vector<std::string> globs,
                         uint64_t maxFileSize) {
                 WalkRules rules;
                 rules.flags = flags;
                 rules.threads = threads;
                 rules.maxDepth = maxDepth;
                 rules.globs = std::move(globs);
                 rules.maxFileSize = maxFileSize;
                 return rules;
             }),
             py::arg("flags"), py::arg("threads"), py::arg("max_depth"), py::arg("globs"), py::arg("max_file_size"));

    py::class_<TreeSearch>(module, "TreeSearch")
        .def(py::init<std::shared_ptr<Expression>, std::vector<std::string>, WalkRules, bool, uint64_t, bool>(),
             py::arg("expression"), py::arg("paths"), py::arg("rules"), py::arg("value_only"),
             py::arg("max_hits"), py::arg("all_files"))
        .def("next_batch", &TreeSearch::NextBatch)
        .def("close", &TreeSearch::Close);

    module.def("search_collected", &SearchCollected, py::arg("expression"), py::arg("paths"), py::arg("rules"),
               py::arg("value_only"), py::arg("max_hits"), py::arg("all_files"));
    module.def("list_files", &ListFiles, py::arg("paths"), py::arg("rules"));
    module.def("list_directories", &ListDirectories, py::arg("paths"), py::arg("rules"), py::arg("sample_every"));

    module.attr("WALK_HIDDEN") = TRAWL_WALK_HIDDEN;
    module.attr("WALK_NO_IGNORE") = TRAWL_WALK_NO_IGNORE;
    module.attr("WALK_VCS") = TRAWL_WALK_VCS;
    module.attr("WALK_FOLLOW") = TRAWL_WALK_FOLLOW;
    module.attr("WALK_ARCHIVES") = TRAWL_WALK_ARCHIVES;
    module.attr("WALK_SORT_PATH") = TRAWL_WALK_SORT_PATH;
    module.attr("WALK_LIST_ONLY") = TRAWL_WALK_LIST_ONLY;
    module.attr("WALK_COUNT_HITS") = TRAWL_WALK_COUNT_HITS;
    module.attr("WALK_NO_PASSWORD_PROMPT") = TRAWL_WALK_NO_PASSWORD_PROMPT;
    module.attr("WALK_PRIVATE_DESCRIPTORS") = TRAWL_WALK_PRIVATE_DESCRIPTORS;
}

}  // namespace trawl_python
