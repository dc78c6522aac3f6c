// The report of every file searched, and the searches the command makes
// itself; everything the threads share is in a Run.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine.h"
#include "trawl_walk.h"
#include "format.h"
#include "os.h"
#include "settings.h"
#include "terminal.h"

namespace trawl_cli {

// The compiled expressions of a run: a file satisfies the run when it
// satisfies any of them (-e, -f).
struct Expressions {
    std::vector<trawl_expression*> list;
    // For each: one term that counts when present (no NOT before it), so
    // that -m can stop at the Nth hit.
    std::vector<bool> oneTerm;
    text::Encoding encoding = text::Encoding::Utf8;  // what they search (a file with a byte-order mark aside)
    uint32_t flags = 0;  // their option bits but case (TRAWL_UTF16_BOM: a marked file is searched as UTF-16)
};

// What one worker counted: written by it alone (relaxed stores, no
// read-modify-write shared between cores), read by anyone.
struct alignas(64) Counts {
    std::atomic<uint64_t> searched{0};
    std::atomic<uint64_t> reported{0};  // files the report lists (satisfying, or not for -L)
    std::atomic<uint64_t> satisfied{0};
    std::atomic<uint64_t> hits{0};
    std::atomic<uint64_t> bytes{0};

    void Add(std::atomic<uint64_t>& counter, uint64_t value) {
        counter.store(counter.load(std::memory_order_relaxed) + value, std::memory_order_relaxed);
    }
};

struct Totals {
    uint64_t searched = 0, reported = 0, satisfied = 0, hits = 0, bytes = 0;
};

struct Run {
    const Engine& engine;
    const Settings& settings;
    const Style& style;
    const Expressions& expressions;
    Terminal& terminal;
    std::atomic<uint64_t> errors{0};
    std::atomic<bool> done{false};  // -q found one: everyone stops
    // A large file is searched in ranges on `threads` threads, the helpers
    // from `pool`, shared by the workers (null: one thread a file).
    trawl_pool* pool = nullptr;
    int threads = 1;

    Run(const Engine& e, const Settings& s, const Style& st, const Expressions& x, Terminal& t)
        : engine(e), settings(s), style(st), expressions(x), terminal(t) {}
    bool Stopping() const {
        return done.load(std::memory_order_relaxed) || terminal.Stopped() || os::Interrupted() != 0;
    }
    void Error(const std::string& name, const std::string& reason) {
        errors.fetch_add(1);
        if (os::Interrupted() != 0) return;  // what failed because the command was stopped is no news
        terminal.Message(name, name + ": " + reason);
    }
    // The lines of --password-file (never a password in argv or the
    // environment), read once before the walk; wiped when the run ends.
    std::vector<std::string> passwords;
    bool ReadPasswords(std::string* error);  // once; `error` may be null
    // The archives' password callback for --password-file (context: the
    // Run): line N is the N-th key tried for a member; the engine offers the
    // key that worked in the archive first, unasked.
    static int PasswordFromFile(void* context, const char* archive, const char* member, uint32_t attempt,
                                char* password, size_t capacity);
    ~Run();
    // A worker's counts, kept until the run ends.
    Counts& NewCounts() {
        std::lock_guard<std::mutex> hold(countsLock_);
        counts_.emplace_back(new Counts);
        return *counts_.back();
    }
    Totals Sum() const {
        std::lock_guard<std::mutex> hold(countsLock_);
        Totals totals;
        for (const auto& counts : counts_) {
            totals.searched += counts->searched.load(std::memory_order_relaxed);
            totals.reported += counts->reported.load(std::memory_order_relaxed);
            totals.satisfied += counts->satisfied.load(std::memory_order_relaxed);
            totals.hits += counts->hits.load(std::memory_order_relaxed);
            totals.bytes += counts->bytes.load(std::memory_order_relaxed);
        }
        return totals;
    }

private:
    bool passwordsRead_ = false;
    mutable std::mutex countsLock_;
    std::vector<std::unique_ptr<Counts>> counts_;
};

// The searches the command makes itself (standard input, ARCHIVE::MEMBER
// operands); the engine's walk searches the rest. A FileSearcher belongs to
// one thread.
class FileSearcher {
public:
    explicit FileSearcher(Run& run);
    ~FileSearcher();
    FileSearcher(const FileSearcher&) = delete;
    FileSearcher& operator=(const FileSearcher&) = delete;

    void SearchStandardInput();
    // ARCHIVE::MEMBER (also nested: ARCHIVE::INNER::MEMBER), or the archive
    // named with --member.
    void SearchMemberPath(const std::string& operand);


private:
    // The member through extraction (--keep, or a plug-in without member
    // streams): extracted, searched as a file, its directory removed unless kept.
    void SearchExtractedMember(const std::string& operand);
    int32_t ListMembers(const std::string& archive, const char* member, trawl_members** out, trawl_error* error);
    // An open file (standard input, a file named, an extracted member).
    void SearchOpen(const os::File& file, const std::string& name);
    void SearchBytes(const uint8_t* data, size_t size, const std::string& name);
    // A pipe or device, read to its end first.
    void SearchStream(const os::File& file, const std::string& name);
    // With -z, standard input's bytes as an archive: its members searched
    // (nested ones opened in turn); false when no plug-in takes them.
    bool SearchInputArchive(const std::vector<uint8_t>& bytes);
    void SearchArchiveMembers(trawl_archive* archive, const std::string& name);
    // The current member's bytes into member_, until its end (*whole) or
    // past `limit` bytes; false with *error when it cannot be read.
    bool ReadMember(trawl_archive* archive, size_t limit, bool* whole, trawl_error* error);
    // Runs `search(expression, callback, context, result, error)` with every expression,
    // gathering what they found; false after an error was reported. A
    // template, so that the search of each small file makes no allocation.
    template <typename SearchOne>
    bool SearchEach(const SearchOne& search, const std::string& name, FileResult* found);
    // SearchEach on the current member of `archive`, through the engine's
    // window (each expression reads it from its start).
    bool SearchEachInMember(trawl_archive* archive, const std::string& name, FileResult* found);
    // The archive options of the run (--max-member-size, --password-file)
    // with `flags`.
    trawl_archive_options ArchiveOptions(uint32_t flags);
    // The member of `archive` named `wanted` (with `nests`, NAME::REST
    // opens the member NAME as an archive and looks for REST in it),
    // reported as `shown`.
    void SearchNamedMember(trawl_archive* archive, const std::string& wanted, bool nests, const std::string& shown);
    void SearchCurrentMember(trawl_archive* archive, const trawl_member& member, const std::string& shown);
    text::Encoding EncodingFor(const uint8_t* head, size_t size) const;

    Run& run_;
    Counts& counts_;
    trawl_scanner* scanner_ = nullptr;
    std::vector<uint8_t> buffer_;  // kReadWholeLimit bytes and one, for whole files
    std::vector<uint8_t> stream_;  // a pipe's bytes
    std::vector<uint8_t> member_;  // a member of an archive on standard input, or one named
};

// Counts a searched file and prints what the report shows of it, with
// `counts` those of the calling thread.
void ReportFile(Run& run, Counts& counts, const FileResult& result, const Source& source);
// A file (or an error) of the engine's walk, on whichever thread delivers it.
void ReportWalkEntry(Run& run, Counts& counts, const trawl_walk_entry& entry);
// -m N: the first N hits in the file's order are shown and counted; -m 0
// stops every file before its first hit, so none satisfies.
void KeepFirstHits(int maxCount, FileResult* found);

// The search mode the report needs.
uint32_t SearchModeFor(Report report);
// Whether the report says if a file is binary.
bool ShowsBinary(Report report);

}  // namespace trawl_cli
