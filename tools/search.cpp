#include "search.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace trawl_cli {
namespace {

// Files up to this size are read whole into the worker's buffer and
// searched there, so a small file costs one read: what the engine itself
// reads in one piece natively (a larger file is searched through the
// engine's own windows).
constexpr uint64_t kReadWholeLimit = 1 << 20;
// The start of a larger file, read for its byte-order mark and for NUL bytes.
constexpr size_t kHeadSize = 64 * 1024;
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

FileSearcher::FileSearcher(Run& run) : run_(run), counts_(run.NewCounts()), scanner_(run.engine.scanner_new()) {
    // Below the engine's threshold a file keeps one thread: a tree of small
    // files is searched a file per worker.
    if (scanner_ != nullptr && run.pool != nullptr)
        run.engine.scanner_set_threads(scanner_, static_cast<uint32_t>(run.threads), run.pool, 0);
}

FileSearcher::~FileSearcher() { run_.engine.scanner_free(scanner_); }

bool ShowsBinary(Report report) { return report == Report::Lines || report == Report::Json; }

uint32_t SearchModeFor(Report report) {
    switch (report) {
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
    const bool allHits = SearchModeFor(run_.settings.report) == TRAWL_SEARCH_ALL_HITS;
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
    if (run_.settings.maxCount >= 0) KeepFirstHits(run_.settings.maxCount, found);
    counts_.Add(counts_.searched, 1);
    counts_.Add(counts_.bytes, found->bytes);
    return true;
}

bool FileSearcher::SearchEachInMember(trawl_archive* archive, const std::string& name, FileResult* found) {
    const auto search = [&](const trawl_expression* expression, trawl_hit_callback callback, void* context,
                            trawl_result* result, trawl_error* error) {
        return run_.engine.archive_search(scanner_, expression, archive, SearchModeFor(run_.settings.report), callback,
                                          context, result, error);
    };
    return SearchEach(search, name, found);
}

void KeepFirstHits(int maxCount, FileResult* found) {
    const uint64_t limit = static_cast<uint64_t>(maxCount);
    if (limit == 0) found->satisfied = false;
    if (found->hitCount > limit) found->hitCount = limit;
    if (found->hits.size() <= limit) return;
    std::sort(found->hits.begin(), found->hits.end(), [](const trawl_hit& a, const trawl_hit& b) {
        return a.offset != b.offset ? a.offset < b.offset : a.length > b.length;
    });
    found->hits.resize(static_cast<size_t>(limit));
}

void ReportFile(Run& run, Counts& counts, const FileResult& result, const Source& source) {
    if (result.satisfied) {
        counts.Add(counts.satisfied, 1);
        counts.Add(counts.hits, result.hitCount);
    }
    const bool listed = run.settings.report == Report::FilesWithout ? !result.satisfied : result.satisfied;
    if (!listed) return;
    counts.Add(counts.reported, 1);
    if (run.settings.report == Report::Quiet) {
        run.done = true;
        return;
    }
    std::string readError;
    const std::string text = FormatFile(run.style, result, source, &readError);
    if (!readError.empty()) run.Error(result.name, readError);
    run.terminal.Block(result.name, text);
}

void FileSearcher::SearchBytes(const uint8_t* data, size_t size, const std::string& name) {
    FileResult result;
    result.encoding = EncodingFor(data, size);
    const auto search = [&](const trawl_expression* expression, trawl_hit_callback callback, void* context,
                            trawl_result* found, trawl_error* error) {
        return run_.engine.search_buffer(scanner_, expression, data, size, SearchModeFor(run_.settings.report), callback, context, found, error);
    };
    if (!SearchEach(search, name, &result)) return;
    if (ShowsBinary(run_.settings.report))
        result.headHasNul = size > 0 && std::memchr(data, 0, size < kHeadSize ? size : kHeadSize) != nullptr;
    ReportFile(run_, counts_, result, MemorySource(data, size));
}

void FileSearcher::SearchOpen(const os::File& file, const std::string& name) {
    std::string why;
    const bool sized = run_.settings.maxFileSize > 0;
    os::Status status;
    if (!file.GetStatus(&status, &why)) return run_.Error(name, why);
    if (status.kind == os::Kind::Directory) return run_.Error(name, "a directory (the walk searches it, not this)");
    // A pipe, or a device (standard input, or named with --member's archive):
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
        return run_.engine.search_descriptor(scanner_, expression, file.Native(), SearchModeFor(run_.settings.report), callback, context, found,
                                             error);
    };
    if (!SearchEach(search, name, &result)) return;
    if (ShowsBinary(run_.settings.report)) result.headHasNul = std::memchr(head, 0, static_cast<size_t>(got)) != nullptr;
    ReportFile(run_, counts_, result, FileSource(file, result.bytes));
}

void FileSearcher::SearchStandardInput() {
    os::File input;
    input.Adopt(os::StandardInput());
    os::Status status;
    std::string why;
    // A regular file given as input is searched through the engine's windows;
    // a pipe is read whole first.
    if (input.GetStatus(&status, &why) && status.kind == os::Kind::File && !run_.settings.archives) {
        return SearchOpen(input, "<stdin>");
    }
    SearchStream(input, "<stdin>");
}

bool FileSearcher::SearchInputArchive(const std::vector<uint8_t>& bytes) {
    const Engine& engine = run_.engine;
    // Standard input is the archive: a prompt cannot read the terminal's
    // answer from it reliably, so the keys come from --password-file only.
    if (!run_.settings.passwordFile.empty() && !run_.ReadPasswords(nullptr)) return false;
    const trawl_archive_options options = ArchiveOptions(TRAWL_NO_PASSWORD_PROMPT);
    trawl_archive* archive = nullptr;
    trawl_error error{};
    const int32_t code = engine.archive_open_buffer(bytes.data(), bytes.size(), "<stdin>", &options, &archive, &error);
    if (code == TRAWL_ERR_NO_PLUGIN) return false;
    if (code != TRAWL_OK) {
        run_.Error("<stdin>", ReasonOf(error));
        return true;
    }
    SearchArchiveMembers(archive, "<stdin>");
    engine.archive_close(archive);
    return true;
}

void FileSearcher::SearchArchiveMembers(trawl_archive* archive, const std::string& name) {
    const Engine& engine = run_.engine;
    trawl_member member{};
    trawl_error error{};
    for (int32_t code; (code = engine.archive_next(archive, &member, &error)) != TRAWL_END && !run_.Stopping();) {
        if (code != TRAWL_OK) {
            run_.Error(name, ReasonOf(error));
            continue;
        }
        if (member.kind != TRAWL_KIND_FILE) continue;
        std::string shown = name + "::";
        if (member.container[0] != '\0') shown += std::string(member.container) + "::";
        shown.append(member.name, static_cast<size_t>(member.name_length));
        if (member.occurrence > 1) shown += "#" + std::to_string(member.occurrence);
        trawl_archive* inner = nullptr;
        if (engine.walk_archive_name(shown.c_str()) != 0 &&
            engine.archive_open_nested(archive, &inner, &error) == TRAWL_OK) {
            SearchArchiveMembers(inner, shown);
            engine.archive_close(inner);
            continue;
        }
        // The member whole in memory, as standard input itself is.
        bool whole = false;
        if (!ReadMember(archive, SIZE_MAX, &whole, &error)) {
            run_.Error(shown, ReasonOf(error));
            continue;
        }
        SearchBytes(member_.data(), member_.size(), shown);
    }
}

bool FileSearcher::ReadMember(trawl_archive* archive, size_t limit, bool* whole, trawl_error* error) {
    member_.clear();
    uint8_t chunk[64 * 1024];
    size_t got = 0;
    do {
        if (run_.engine.archive_read(archive, chunk, sizeof chunk, &got, error) != TRAWL_OK) return false;
        member_.insert(member_.end(), chunk, chunk + got);
    } while (got > 0 && member_.size() <= limit);
    *whole = got == 0;
    return true;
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
    if (run_.settings.archives && name == "<stdin>" && SearchInputArchive(stream_)) return;
    SearchBytes(stream_.data(), stream_.size(), name);
}

// The engine searched a file with the byte-order mark as UTF-16 (TRAWL_UTF16_BOM).
text::Encoding EncodingOf(const Run& run, const trawl_walk_entry& entry) {
    if ((run.expressions.flags & TRAWL_UTF16_BOM) != 0 && entry.utf16 != 0) return text::Encoding::Utf16;
    return run.expressions.encoding;
}

void ReportWalkEntry(Run& run, Counts& counts, const trawl_walk_entry& entry) {
    if (entry.code != TRAWL_OK) return run.Error(entry.name, entry.error->message);
    if (entry.result == nullptr) {  // --files: listed, not searched
        counts.Add(counts.reported, 1);
        if (run.settings.quiet) {  // one file to list is the answer
            run.done = true;
            return;
        }
        FileResult listed;
        listed.name = entry.name;
        run.terminal.Block(listed.name, FormatFile(run.style, listed, MemorySource(nullptr, 0), nullptr));
        return;
    }
    FileResult result;
    result.name = entry.name;
    result.encoding = EncodingOf(run, entry);
    result.satisfied = entry.result->value == 1;
    result.hitCount = entry.result->hit_count;
    result.bytes = entry.result->bytes_searched;
    result.hits.assign(entry.hits, entry.hits + entry.hit_count);
    result.headHasNul = entry.head_has_nul != 0;
    if (run.settings.maxCount >= 0) KeepFirstHits(run.settings.maxCount, &result);
    counts.Add(counts.searched, 1);
    counts.Add(counts.bytes, result.bytes);
    if (entry.text != nullptr) return ReportFile(run, counts, result, MemorySource(entry.text, entry.text_size));
    os::File file;
    std::string why;
    // Lines are read from the open file, or from the path after a walk in
    // path order (which keeps the text of the members it removed).
    const bool showsText = SearchModeFor(run.settings.report) == TRAWL_SEARCH_ALL_HITS &&
                           run.settings.report != Report::Count;
    if (entry.descriptor != -1) {
        file.Adopt(entry.descriptor);
    } else if (result.satisfied && showsText && !file.Open(entry.path, &why)) {
        return run.Error(entry.name, why);
    }
    ReportFile(run, counts, result, FileSource(file, result.bytes));
}

bool Run::ReadPasswords(std::string* error) {
    if (passwordsRead_) return true;
    std::ifstream in(settings.passwordFile, std::ios::binary);
    if (!in) {
        if (error != nullptr) *error = settings.passwordFile + ": cannot read the password file";
        return false;
    }
    passwordsRead_ = true;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        passwords.push_back(line);
        for (char& c : line) c = '\0';
    }
    return true;
}

int Run::PasswordFromFile(void* context, const char*, const char*, uint32_t attempt, char* password,
                          size_t capacity) {
    const std::vector<std::string>& keys = static_cast<Run*>(context)->passwords;
    if (attempt == 0 || attempt > keys.size() || keys[attempt - 1].size() + 1 > capacity) return 0;
    std::memcpy(password, keys[attempt - 1].c_str(), keys[attempt - 1].size() + 1);
    return 1;
}

Run::~Run() {
    for (std::string& key : passwords)
        for (volatile char* c = &key[0]; c != key.data() + key.size(); ++c) *c = '\0';
}

}  // namespace trawl_cli
