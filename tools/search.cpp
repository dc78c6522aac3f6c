#include "search.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace trawl_cli {
namespace {

// Files up to this size are read whole into the worker's buffer and
// searched there, so a small file costs one read: what the engine itself
// reads in one piece natively (a larger file is searched through the
// engine's own windows).
constexpr uint64_t kReadWholeLimit = 1 << 20;
// The start of a larger file, read for its byte-order mark and for NUL bytes.
constexpr size_t kHeadSize = 64 * 1024;
constexpr int kMaxArchiveDepth = 4;

// Extensions (lower case) of what -z opens: the plug-ins' kinds, and the
// formats the fallback plug-in reads.
constexpr const char* kArchiveExtensions[] = {
    "zip", "jar", "gz", "tgz", "tar", "cab", "lzh", "lha", "rar", "uue", "uux", "bz", "bz2", "tbz",
    "tbz2", "sqx", "7z", "xz", "txz", "lzma", "lz", "zst", "tzst", "lz4", "cpio", "iso",
};

class FileSource : public Source {
public:
    FileSource(const os::File& file, uint64_t size) : file_(file), size_(size) {}
    uint64_t Size() const override { return size_; }
    bool Read(uint64_t offset, size_t size, std::string* out) const override {
        out->resize(size);
        std::string error;
        const int64_t got = size == 0 ? 0 : file_.ReadAt(offset, &(*out)[0], size, &error);
        if (got < 0) return false;
        out->resize(static_cast<size_t>(got));
        return true;
    }

private:
    const os::File& file_;
    uint64_t size_;
};

int CountOnly(void*, const trawl_hit*) { return 0; }

// -m N over an expression of one term that counts when present: its hits
// come in the file's order and the first one settles the value, so the
// search stops at the Nth.
struct FirstHits {
    uint64_t limit;
    std::vector<trawl_hit>* kept;  // null: only counted (-c)
    uint64_t seen;
};

int KeepUntilLimit(void* context, const trawl_hit* hit) {
    auto* first = static_cast<FirstHits*>(context);
    if (first->kept != nullptr) first->kept->push_back(*hit);
    return ++first->seen >= first->limit ? 1 : 0;
}

bool StartsWithUtf16Mark(const uint8_t* head, size_t size) { return size >= 2 && head[0] == 0xFF && head[1] == 0xFE; }

std::string ReasonOf(const trawl_error& error) { return error.message; }

}  // namespace

ExtractionThread::ExtractionThread() : thread_([this] { Serve(); }) {}

ExtractionThread::~ExtractionThread() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void ExtractionThread::Run(const std::function<void()>& job) {
    std::lock_guard<std::mutex> one(queue_);
    std::unique_lock<std::mutex> hold(lock_);
    job_ = &job;
    done_ = false;
    wake_.notify_all();
    wake_.wait(hold, [this] { return done_; });
}

void ExtractionThread::Serve() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        wake_.wait(hold, [this] { return job_ != nullptr || stopping_; });
        if (job_ == nullptr) return;
        const std::function<void()>* job = job_;
        hold.unlock();
        (*job)();
        hold.lock();
        job_ = nullptr;
        done_ = true;
        wake_.notify_all();
    }
}

bool IsArchiveName(const std::string& name) {
    const size_t dot = name.find_last_of('.');
    const size_t slash = name.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    std::string extension = name.substr(dot + 1);
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const char* known : kArchiveExtensions)
        if (extension == known) return true;
    return false;
}

FileSearcher::FileSearcher(Run& run) : run_(run), counts_(run.NewCounts()), scanner_(run.engine.scanner_new()) {
    // Below the engine's threshold a file keeps one thread: a tree of small
    // files is searched a file per worker.
    if (scanner_ != nullptr && run.pool != nullptr)
        run.engine.scanner_set_threads(scanner_, static_cast<uint32_t>(run.threads), run.pool, 0);
}

FileSearcher::~FileSearcher() { run_.engine.scanner_free(scanner_); }

bool FileSearcher::ShowsBinary() const {
    return run_.settings.report == Report::Lines || run_.settings.report == Report::Json;
}

uint32_t FileSearcher::Mode() const {
    switch (run_.settings.report) {
        case Report::FilesWith:
        case Report::FilesWithout:
        case Report::Quiet: return TRAWL_SEARCH_VALUE_ONLY;
        default: return TRAWL_SEARCH_ALL_HITS;
    }
}

// The engine searches a file with the byte-order mark as UTF-16 (TRAWL_UTF16_BOM).
text::Encoding FileSearcher::EncodingFor(const uint8_t* head, size_t size) const {
    if ((run_.expressions.flags & TRAWL_UTF16_BOM) != 0 && StartsWithUtf16Mark(head, size)) return text::Encoding::Utf16;
    return run_.expressions.encoding;
}

template <typename SearchOne>
bool FileSearcher::SearchEach(const SearchOne& search, const std::string& name, FileResult* found) {
    const bool allHits = Mode() == TRAWL_SEARCH_ALL_HITS;
    const bool collect = run_.settings.report != Report::Count && allHits;
    found->name = name;
    uint32_t firstItem = 0;  // the items of each expression follow those of the one before
    std::vector<trawl_hit> kept;
    for (size_t i = 0; i < run_.expressions.list.size(); ++i) {
        trawl_result result{};
        trawl_error error{};
        const bool stopsEarly = allHits && run_.settings.maxCount > 0 && run_.expressions.oneTerm[i];
        FirstHits first{static_cast<uint64_t>(run_.settings.maxCount), collect ? &kept : nullptr, 0};
        kept.clear();
        const trawl_hit_callback callback =
            stopsEarly ? KeepUntilLimit : run_.settings.report == Report::Count ? CountOnly : nullptr;
        int32_t code = search(run_.expressions.list[i], callback, stopsEarly ? &first : nullptr, &result, &error);
        if (stopsEarly && code == TRAWL_ERR_STOPPED) {  // the limit was reached: the term is there
            code = TRAWL_OK;
            result.value = 1;
            result.hit_count = first.seen;
        }
        if (code != TRAWL_OK) {
            run_.Error(name, ReasonOf(error));
            return false;
        }
        found->bytes = result.bytes_searched;
        const uint32_t itemBase = firstItem;
        firstItem += result.item_count;
        // Only a satisfied expression's hits are shown and counted (a file
        // that satisfies none is not reported).
        if (result.value != 1) continue;
        found->satisfied = true;
        found->hitCount += result.hit_count;
        if (collect) {
            uint64_t count = kept.size();
            const trawl_hit* hits = stopsEarly ? kept.data() : run_.engine.scanner_hits(scanner_, &count);
            for (uint64_t k = 0; k < count; ++k)
                found->hits.push_back(trawl_hit{hits[k].offset, hits[k].length, hits[k].item + itemBase});
        }
        if (!allHits) break;
    }
    if (run_.settings.maxCount >= 0) KeepFirstHits(found);
    counts_.Add(counts_.searched, 1);
    counts_.Add(counts_.bytes, found->bytes);
    return true;
}

// -m N: the first N hits in the file's order are shown and counted; -m 0
// stops every file before its first hit, so none satisfies.
void FileSearcher::KeepFirstHits(FileResult* found) const {
    const uint64_t limit = static_cast<uint64_t>(run_.settings.maxCount);
    if (limit == 0) found->satisfied = false;
    if (found->hitCount > limit) found->hitCount = limit;
    if (found->hits.size() <= limit) return;
    std::sort(found->hits.begin(), found->hits.end(), [](const trawl_hit& a, const trawl_hit& b) {
        return a.offset != b.offset ? a.offset < b.offset : a.length > b.length;
    });
    found->hits.resize(static_cast<size_t>(limit));
}

void FileSearcher::Report(const FileResult& result, const Source& source) {
    if (result.satisfied) {
        counts_.Add(counts_.satisfied, 1);
        counts_.Add(counts_.hits, result.hitCount);
    }
    const bool listed = run_.settings.report == Report::FilesWithout ? !result.satisfied : result.satisfied;
    if (!listed) return;
    counts_.Add(counts_.reported, 1);
    if (run_.settings.report == Report::Quiet) {
        run_.done = true;
        return;
    }
    std::string readError;
    const std::string text = FormatFile(run_.style, result, source, &readError);
    if (!readError.empty()) run_.Error(result.name, readError);
    run_.terminal.Block(result.name, text);
}

int32_t FileSearcher::ListMembers(const std::string& archive, const char* member, trawl_members** out,
                                  trawl_error* error) {
    const uint32_t flags = run_.expressions.flags & TRAWL_NO_PASSWORD_PROMPT;
    const bool prompts = flags == 0;
    int32_t code = TRAWL_OK;
    if (prompts) run_.terminal.HoldProgress(true);
    run_.extractions.Run([&] { code = run_.engine.list_members(archive.c_str(), member, flags, out, error); });
    if (prompts) run_.terminal.HoldProgress(false);
    return code;
}

void FileSearcher::SearchBytes(const uint8_t* data, size_t size, const std::string& name) {
    FileResult result;
    result.encoding = EncodingFor(data, size);
    const auto search = [&](const trawl_expression* expression, trawl_hit_callback callback, void* context,
                            trawl_result* found, trawl_error* error) {
        return run_.engine.search_buffer(scanner_, expression, data, size, Mode(), callback, context, found, error);
    };
    if (!SearchEach(search, name, &result)) return;
    if (ShowsBinary())
        result.headHasNul = size > 0 && std::memchr(data, 0, size < kHeadSize ? size : kHeadSize) != nullptr;
    Report(result, MemorySource(data, size));
}

void FileSearcher::SearchOpen(const os::File& file, const std::string& name, bool listed) {
    std::string why;
    const bool sized = run_.settings.maxFileSize > 0;
    if (listed && !sized) {
        // One read of up to the limit and a byte more: a file that does not
        // fill it is all there.
        if (buffer_.size() != kReadWholeLimit + 1) buffer_.resize(kReadWholeLimit + 1);
        const int64_t got = file.ReadOnceAt(0, buffer_.data(), buffer_.size(), &why);
        if (got < 0) return run_.Error(name, why);
        if (static_cast<uint64_t>(got) <= kReadWholeLimit) return SearchBytes(buffer_.data(), static_cast<size_t>(got), name);
    }
    os::Status status;
    if (!file.GetStatus(&status, &why)) return run_.Error(name, why);
    if (status.kind == os::Kind::Directory) return run_.Error(name, "a directory (the walk searches it, not this)");
    // A pipe, or a device named on the command line (the walk lists none):
    // what it gives until its end, as grep reads it.
    if (status.kind == os::Kind::Fifo || status.kind == os::Kind::Other) return SearchStream(file, name);
    if (sized && status.size > run_.settings.maxFileSize) return;
    // A size of 0 may be the system's way of saying it does not know (procfs,
    // sysfs): such a file is read to its end.
    if (status.size == 0) return SearchStream(file, name);
    if (status.size <= kReadWholeLimit) {
        if (buffer_.size() != kReadWholeLimit + 1) buffer_.resize(kReadWholeLimit + 1);
        const int64_t got = status.size == 0 ? 0 : file.ReadAt(0, buffer_.data(), static_cast<size_t>(status.size), &why);
        if (got < 0) return run_.Error(name, why);
        return SearchBytes(buffer_.data(), static_cast<size_t>(got), name);
    }
    uint8_t head[kHeadSize];
    const int64_t got = file.ReadAt(0, head, sizeof head, &why);
    if (got < 0) return run_.Error(name, why);
    FileResult result;
    result.encoding = EncodingFor(head, static_cast<size_t>(got));
    const auto search = [&](const trawl_expression* expression, trawl_hit_callback callback, void* context,
                            trawl_result* found, trawl_error* error) {
        return run_.engine.search_descriptor(scanner_, expression, file.Native(), Mode(), callback, context, found,
                                             error);
    };
    if (!SearchEach(search, name, &result)) return;
    if (ShowsBinary()) result.headHasNul = std::memchr(head, 0, static_cast<size_t>(got)) != nullptr;
    Report(result, FileSource(file, result.bytes));
}

bool FileSearcher::TooLarge(const std::string& path) const {
    if (run_.settings.maxFileSize == 0) return false;
    os::Status status;
    std::string why;
    return os::StatPath(path, true, &status, &why) && status.kind == os::Kind::File &&
           status.size > run_.settings.maxFileSize;
}

void FileSearcher::SearchPath(const std::string& path, const std::string& name) {
    os::File file;
    std::string why;
    if (!file.Open(path, &why)) return run_.Error(name, why);
    SearchOpen(file, name, false);
}

void FileSearcher::ListName(const std::string& name) {
    counts_.Add(counts_.reported, 1);
    if (run_.settings.quiet) {  // one file to list is the answer
        run_.done = true;
        return;
    }
    FileResult result;
    result.name = name;
    run_.terminal.Block(name, FormatFile(run_.style, result, MemorySource(nullptr, 0), nullptr));
}

void FileSearcher::SearchEntry(const os::Directory* directory, const std::string& entry, const std::string& path,
                               const std::string& name, bool listed) {
    if (run_.settings.archives && IsArchiveName(entry)) {
        if (TooLarge(path)) return;
        if (SearchArchive(path, name, 0)) return;
    }
    if (run_.settings.report == Report::FileList) {
        if (!TooLarge(path)) ListName(name);
        return;
    }
    os::File file;
    std::string why;
    const bool opened = listed ? file.OpenListed(directory, entry, path, &why) : file.Open(path, &why);
    if (!opened) return run_.Error(name, why);
    SearchOpen(file, name, listed);
}

void FileSearcher::SearchStandardInput() {
    os::File input;
    input.AdoptStandardInput();
    os::Status status;
    std::string why;
    // A regular file given as input is searched through the engine's windows;
    // a pipe is read whole first.
    if (input.GetStatus(&status, &why) && status.kind == os::Kind::File) {
        return SearchOpen(input, "<stdin>", false);
    }
    SearchStream(input, "<stdin>");
}

void FileSearcher::SearchStream(const os::File& file, const std::string& name) {
    stream_.clear();
    uint8_t chunk[64 * 1024];
    std::string why;
    for (;;) {
        if (run_.Stopping()) return;  // a device such as /dev/zero never ends by itself
        const int64_t got = file.ReadNext(chunk, sizeof chunk, &why);
        if (got < 0) return run_.Error(name, why);
        if (got == 0) break;
        stream_.insert(stream_.end(), chunk, chunk + got);
    }
    SearchBytes(stream_.data(), stream_.size(), name);
}

bool FileSearcher::SearchArchive(const std::string& path, const std::string& name, int depth) {
    const Engine& engine = run_.engine;
    trawl_members* members = nullptr;
    trawl_error error{};
    const int32_t code = ListMembers(path, nullptr, &members, &error);
    if (code == TRAWL_ERR_NO_PLUGIN) return false;  // searched as the file it is
    if (code != TRAWL_OK) {
        run_.Error(name, ReasonOf(error));
        return true;
    }
    const uint64_t count = engine.members_count(members);
    for (uint64_t i = 0; i < count && !run_.Stopping(); ++i) {
        const std::string member = engine.members_name(members, i);
        const std::string memberPath = engine.members_path(members, i);
        const std::string shown = name + "::" + member;
        if (IsArchiveName(member)) {
            // Deeper archives are taken as the files they are, and said so:
            // each level holds an extraction, so a chain of archives must
            // end somewhere, in every mode alike.
            if (depth + 1 >= kMaxArchiveDepth)
                run_.Error(shown, "not opened: archives inside archives are opened " +
                                      std::to_string(kMaxArchiveDepth) + " levels deep");
            else if (TooLarge(memberPath) || SearchArchive(memberPath, shown, depth + 1))
                continue;
        }
        if (run_.settings.report != Report::FileList) SearchPath(memberPath, shown);
        else if (!TooLarge(memberPath)) ListName(shown);
    }
    engine.members_free(members, 0);
    return true;
}

void FileSearcher::SearchMemberPath(const std::string& operand) {
    const Engine& engine = run_.engine;
    std::vector<trawl_members*> opened;
    // --member names the member of the archive named; otherwise the operand is
    // ARCHIVE::MEMBER.
    const size_t split = operand.find("::");
    const bool named = !run_.settings.member.empty();
    const std::string archive = named ? operand : operand.substr(0, split);
    std::string rest = named ? run_.settings.member : operand.substr(split + 2);
    if (rest.empty()) return run_.Error(operand, "no member name after '::' (write ARCHIVE::MEMBER)");
    std::string path = archive;
    os::Status status;
    std::string why;
    if (!os::StatPath(archive, true, &status, &why)) return run_.Error(operand, why);
    if (status.kind == os::Kind::Missing) return run_.Error(operand, "No such file or directory");
    bool failed = false;
    while (!rest.empty() && !failed) {
        // A member that is itself an archive with "::" after it is opened in turn.
        size_t split = rest.find("::");
        const std::string member = rest.substr(0, split);
        rest = split == std::string::npos ? std::string() : rest.substr(split + 2);
        trawl_members* members = nullptr;
        trawl_error error{};
        if (member.empty()) {
            run_.Error(operand, "no member name after '::' (write ARCHIVE::MEMBER)");
            failed = true;
            break;
        }
        const int32_t code = ListMembers(path, member.c_str(), &members, &error);
        if (code != TRAWL_OK || engine.members_count(members) == 0) {
            run_.Error(operand, code != TRAWL_OK ? ReasonOf(error) : "the archive has no such member: " + member);
            engine.members_free(members, 0);
            failed = true;
            break;
        }
        opened.push_back(members);
        path = engine.members_path(members, 0);
    }
    if (!failed) SearchPath(path, run_.settings.member.empty() ? operand : operand + "::" + run_.settings.member);
    for (size_t i = opened.size(); i-- > 0;) {
        if (run_.settings.keep)
            run_.terminal.Message(operand, operand + ": kept the extracted member in " + engine.members_directory(opened[i]));
        engine.members_free(opened[i], run_.settings.keep ? 1 : 0);
    }
}

}  // namespace trawl_cli
