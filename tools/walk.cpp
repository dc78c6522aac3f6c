#include "walk.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "ignore.h"

namespace trawl_cli {
namespace {

// The directories between a directory and the walk's root, for loops.
struct Ancestor {
    os::Identity identity;
    std::shared_ptr<const Ancestor> parent;
    std::string name;
};

struct Job {
    enum class Type { Directory, File, StandardInput, Member } type = Type::File;
    std::string path;     // where it is
    std::string name;     // as shown
    std::string relative; // directories: from the root, '/' between components
    int depth = 0;
    bool listed = false;  // a file the walk listed (not one named)
    std::shared_ptr<const IgnoreFrame> ignores;
    std::shared_ptr<const Ancestor> ancestors;
};

Job Simple(Job::Type type, const std::string& path, const std::string& name) {
    Job job;
    job.type = type;
    job.path = path;
    job.name = name;
    return job;
}

bool IsVersionControl(const std::string& name) {
    return name == ".git" || name == ".hg" || name == ".svn" || name == ".bzr" || name == "_darcs" || name == "CVS";
}

std::string Join(const std::string& directory, const std::string& name, char separator) {
    if (directory.empty()) return name;
    if (directory.back() == '/' || directory.back() == os::kSeparator) return directory + name;
    return directory + separator + name;
}

bool ReadSmallFile(const std::string& path, std::string* text) {
    os::File file;
    std::string why;
    if (!file.Open(path, &why)) return false;
    os::Status status;
    if (!file.GetStatus(&status, &why) || status.kind != os::Kind::File || status.size > (16u << 20)) return false;
    text->resize(static_cast<size_t>(status.size));
    const int64_t got = status.size == 0 ? 0 : file.ReadAt(0, &(*text)[0], text->size(), &why);
    if (got < 0) return false;
    text->resize(static_cast<size_t>(got));
    return true;
}

bool IsAbsolute(const std::string& path) {
#if defined(_WIN32)
    return (path.size() >= 2 && path[1] == ':') || (!path.empty() && (path[0] == '\\' || path[0] == '/'));
#else
    return !path.empty() && path[0] == '/';
#endif
}

// The absolute path of `path`, its "." and ".." components resolved by name.
std::vector<std::string> AbsoluteComponents(const std::string& path, std::string* rootOut) {
    std::string full = IsAbsolute(path) ? path : os::CurrentDirectory() + os::kSeparator + path;
    std::string root;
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
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= full.size()) {
        size_t end = full.find_first_of(os::kSeparator == '/' ? "/" : "\\/", start);
        if (end == std::string::npos) end = full.size();
        const std::string part = full.substr(start, end - start);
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

class Walker {
public:
    Walker(Run& run, int threads) : run_(run), threads_(threads), globs_(run.settings.globs) {}

    void Start(const std::vector<std::string>& paths) {
        const std::vector<std::string> roots = paths.empty() ? std::vector<std::string>{} : paths;
        if (paths.empty()) {
            if (os::InputIsSearchable() && run_.settings.report != Report::FileList) {
                Push(Simple(Job::Type::StandardInput, "", "<stdin>"));
            } else {
                AddRoot(".", "");
            }
        }
        for (const std::string& path : paths) {
            if (path == "-") {
                Push(Simple(Job::Type::StandardInput, "", "<stdin>"));
                continue;
            }
            AddRoot(path, path);
        }
        std::vector<std::thread> workers;
        for (int i = 0; i < threads_; ++i) workers.emplace_back([this] { Work(); });
        for (std::thread& worker : workers) worker.join();
    }

private:
    void AddRoot(const std::string& path, const std::string& name) {
        os::Status status;
        std::string why;
        const std::string shown = name.empty() ? "." : name;
        if (!run_.settings.member.empty()) return Push(Simple(Job::Type::Member, path, path));
        if (!os::StatPath(path, true, &status, &why)) return run_.Error(shown, why);
        if (status.kind == os::Kind::Missing && path.find("::") != std::string::npos)
            return Push(Simple(Job::Type::Member, path, path));
        switch (status.kind) {
            case os::Kind::Missing: return run_.Error(shown, "No such file or directory");
            case os::Kind::Directory: {
                Job job = Simple(Job::Type::Directory, path, name);
                job.ignores = run_.settings.noIgnore ? nullptr : FramesAbove(path);
                return Push(std::move(job));
            }
            default: return Push(Simple(Job::Type::File, path, shown));
        }
    }

    // The ignore files above a root inside a repository, from the
    // repository's top down to the root's parent (the root's own are read
    // when the walk lists it). Each applies to the root's paths with the
    // components from its directory down to the root in front.
    std::shared_ptr<const IgnoreFrame> FramesAbove(const std::string& path) {
        std::string top;
        const std::vector<std::string> parts = AbsoluteComponents(path, &top);
        auto directoryAt = [&](size_t count) {
            std::string directory = top;
            for (size_t i = 0; i < count; ++i) directory = Join(directory, parts[i], os::kSeparator);
            return directory;
        };
        auto prefixFrom = [&](size_t level) {
            std::string prefix;
            for (size_t i = level; i < parts.size(); ++i) prefix += parts[i] + "/";
            return prefix;
        };
        size_t repository = parts.size();  // none
        for (size_t count = parts.size(); count-- > 0;) {
            os::Status status;
            std::string why;
            if (os::StatPath(Join(directoryAt(count), ".git", os::kSeparator), false, &status, &why) &&
                status.kind != os::Kind::Missing) {
                repository = count;
                break;
            }
        }
        if (repository == parts.size()) return nullptr;
        auto exclude = std::make_shared<IgnoreList>();
        std::string text;
        const std::string gitDirectory = Join(directoryAt(repository), ".git", os::kSeparator);
        if (ReadSmallFile(Join(Join(gitDirectory, "info", os::kSeparator), "exclude", os::kSeparator), &text))
            *exclude = ParseIgnoreFile(text);
        exclude->prefix = prefixFrom(repository);
        std::shared_ptr<const IgnoreFrame> frame;
        for (size_t level = repository; level < parts.size(); ++level) {
            auto next = std::make_shared<IgnoreFrame>();
            next->parent = frame;
            next->inRepository = true;
            next->exclude = exclude;
            for (const char* file : {".ignore", ".gitignore"}) {
                if (!ReadSmallFile(Join(directoryAt(level), file, os::kSeparator), &text)) continue;
                IgnoreList list = ParseIgnoreFile(text);
                list.prefix = prefixFrom(level);
                (std::string(file) == ".ignore" ? next->ignoreFiles : next->gitFiles).push_back(std::move(list));
            }
            frame = next;
        }
        return frame;
    }

    void Push(Job job) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            jobs_.push_back(std::move(job));
            ++pending_;
        }
        wake_.notify_one();
    }

    void Work() {
        os::PrepareWorkerThread();
        FileSearcher searcher(run_);
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> hold(lock_);
                ++idle_;
                wake_.wait(hold, [this] { return !jobs_.empty() || pending_ == 0; });
                --idle_;
                if (jobs_.empty()) break;
                job = std::move(jobs_.back());
                jobs_.pop_back();
            }
            if (!run_.Stopping()) Process(job, searcher);
            std::lock_guard<std::mutex> hold(lock_);
            if (--pending_ == 0) wake_.notify_all();
        }
        os::FinishWorkerThread();
    }

    void Process(const Job& job, FileSearcher& searcher) {
        switch (job.type) {
            case Job::Type::StandardInput: return searcher.SearchStandardInput();
            case Job::Type::Member: return searcher.SearchMemberPath(job.path);
            case Job::Type::File: return searcher.SearchEntry(nullptr, job.path, job.path, job.name, job.listed);
            case Job::Type::Directory: return ListDirectory(job, searcher);
        }
    }

    // The ignore files of a directory, on top of its parent's.
    std::shared_ptr<const IgnoreFrame> FrameFor(const Job& job, const std::vector<os::DirectoryEntry>& entries) {
        if (run_.settings.noIgnore) return nullptr;
        bool hasGit = false, hasIgnore = false, hasGitignore = false;
        for (const os::DirectoryEntry& entry : entries) {
            hasGit |= entry.name == ".git";
            hasIgnore |= entry.name == ".ignore";
            hasGitignore |= entry.name == ".gitignore";
        }
        const bool inRepository = hasGit || (job.ignores != nullptr && job.ignores->inRepository);
        if (!hasGit && !hasIgnore && !(hasGitignore && inRepository)) return job.ignores;
        auto frame = std::make_shared<IgnoreFrame>();
        frame->parent = job.ignores;
        frame->inRepository = inRepository;
        frame->exclude = job.ignores != nullptr ? job.ignores->exclude : nullptr;
        const size_t strip = job.relative.empty() ? 0 : job.relative.size() + 1;
        std::string text;
        if (hasGit) {
            auto exclude = std::make_shared<IgnoreList>();
            if (ReadSmallFile(Join(Join(Join(job.path, ".git", os::kSeparator), "info", os::kSeparator), "exclude",
                                   os::kSeparator),
                              &text))
                *exclude = ParseIgnoreFile(text);
            exclude->strip = strip;
            frame->exclude = exclude;
        }
        if (hasIgnore && ReadSmallFile(Join(job.path, ".ignore", os::kSeparator), &text)) {
            frame->ignoreFiles.push_back(ParseIgnoreFile(text));
            frame->ignoreFiles.back().strip = strip;
        }
        if (hasGitignore && inRepository && ReadSmallFile(Join(job.path, ".gitignore", os::kSeparator), &text)) {
            frame->gitFiles.push_back(ParseIgnoreFile(text));
            frame->gitFiles.back().strip = strip;
        }
        return frame;
    }

    // With --follow: false when the directory was entered before (a loop
    // back to one of its ancestors is reported).
    bool EnterOnce(const Job& job, const os::Directory& directory, std::shared_ptr<const Ancestor>* self) {
        os::Identity identity;
        if (!directory.GetIdentity(&identity)) return true;
        for (const Ancestor* up = job.ancestors.get(); up != nullptr; up = up->parent.get()) {
            if (up->identity == identity) {
                run_.Error(job.name.empty() ? "." : job.name,
                           "a symbolic link loop back to " + up->name + " (not searched again)");
                return false;
            }
        }
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (!entered_.insert(identity).second) return false;  // reached before by another link
        }
        *self = std::make_shared<const Ancestor>(Ancestor{identity, job.ancestors, job.name.empty() ? "." : job.name});
        return true;
    }

    void ListDirectory(const Job& job, FileSearcher& searcher) {
        const std::string shown = job.name.empty() ? "." : job.name;
        run_.terminal.EnterDirectory(shown);
        os::Directory directory;
        std::string why;
        if (!directory.Open(job.path, &why)) return run_.Error(shown, why);
        std::shared_ptr<const Ancestor> self;
        if (run_.settings.follow && !EnterOnce(job, directory, &self)) return;
        std::vector<os::DirectoryEntry> entries;
        os::DirectoryEntry entry;
        while (directory.Next(&entry, &why)) entries.push_back(entry);
        if (!why.empty()) run_.Error(shown, why);
        const std::shared_ptr<const IgnoreFrame> frame = FrameFor(job, entries);
        const Settings& settings = run_.settings;
        for (os::DirectoryEntry& item : entries) {
            if (run_.Stopping()) return;
            if (!settings.searchVcs && IsVersionControl(item.name)) continue;
            if (!settings.hidden && (item.name[0] == '.' || item.hiddenAttribute)) continue;
            const std::string path = Join(job.path, item.name, os::kSeparator);
            const std::string name = Join(job.name, item.name, os::kSeparator);
            os::Kind kind = item.kind;
            if (kind == os::Kind::Link) {
                if (!settings.follow) continue;
                kind = directory.KindOf(item.name, true, nullptr);
                if (kind == os::Kind::Missing) {
                    run_.Error(name, "a symbolic link to nothing");
                    continue;
                }
            }
            if (kind != os::Kind::File && kind != os::Kind::Directory) continue;  // FIFOs, sockets, devices
            const bool isDirectory = kind == os::Kind::Directory;
            if (settings.maxDepth >= 0 && job.depth + 1 > settings.maxDepth) continue;
            // The path from the root, for the rules (only when there are any).
            std::string relative;
            if (!globs_.Empty() || frame != nullptr || isDirectory)
                relative = job.relative.empty() ? item.name : job.relative + "/" + item.name;
            const Verdict glob = globs_.Empty() ? Verdict::None : globs_.Decide(relative, item.name, isDirectory);
            if (glob == Verdict::Ignore) continue;
            if (glob == Verdict::None && frame != nullptr && frame->Ignored(relative, item.name, isDirectory)) continue;
            if (isDirectory) {
                Job child = Simple(Job::Type::Directory, path, name);
                child.relative = relative;
                child.depth = job.depth + 1;
                child.ignores = frame;
                child.ancestors = self;
                Push(std::move(child));
            } else if (idle_.load(std::memory_order_relaxed) > 0) {
                Job file = Simple(Job::Type::File, path, name);
                file.listed = true;
                Push(std::move(file));
            } else {
                searcher.SearchEntry(&directory, item.name, path, name, true);
            }
        }
    }

    Run& run_;
    int threads_;
    GlobFilter globs_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::vector<Job> jobs_;
    size_t pending_ = 0;
    std::atomic<int> idle_{0};
    std::set<os::Identity> entered_;
};

}  // namespace

void Walk(Run& run, const std::vector<std::string>& paths, int threads) {
    Walker walker(run, threads);
    walker.Start(paths);
}

}  // namespace trawl_cli
