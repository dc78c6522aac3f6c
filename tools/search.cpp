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

bool LooksLikeArchive(const uint8_t* head, size_t size) {
    struct Magic {
        size_t offset;
        const char* bytes;
        size_t length;
    };
    // The first bytes of the formats the plug-ins read (zip and what is made
    // of it, gzip, bzip2, xz, zstd, lz4, lzip, .Z, 7z, rar, cab, ar and deb,
    // xar, warc, cpio, lzh's method at 2, tar's magic at 257) and of
    // executables, which may carry a self-extracting archive.
    static const Magic kMagics[] = {
        {0, "PK\x03\x04", 4}, {0, "PK\x05\x06", 4}, {0, "PK\x07\x08", 4}, {0, "\x1f\x8b", 2},
        {0, "BZh", 3}, {0, "\xfd" "7zXZ\x00", 6}, {0, "\x28\xb5\x2f\xfd", 4}, {0, "\x04\x22\x4d\x18", 4},
        {0, "LZIP", 4}, {0, "\x1f\x9d", 2}, {0, "7z\xbc\xaf\x27\x1c", 6}, {0, "Rar!\x1a\x07", 6},
        {0, "MSCF", 4}, {0, "!<arch>\n", 8}, {0, "xar!", 4}, {0, "WARC/", 5}, {0, "070701", 6},
        {0, "070702", 6}, {0, "070707", 6}, {0, "\xc7\x71", 2}, {0, "\x71\xc7", 2}, {2, "-lh", 3},
        {257, "ustar", 5}, {0, "MZ", 2}, {0, "\x5d\x00\x00", 3},
    };
    for (const Magic& magic : kMagics)
        if (size >= magic.offset + magic.length && std::memcmp(head + magic.offset, magic.bytes, magic.length) == 0)
            return true;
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

bool FileSearcher::SearchEach(const SearchOne& search, const std::string& name, FileResult* found) {
    const bool collect = run_.settings.report != Report::Count && Mode() == TRAWL_SEARCH_ALL_HITS;
    found->name = name;
    uint32_t firstItem = 0;  // the items of each expression follow those of the one before
    for (const trawl_expression* expression : run_.expressions.list) {
        trawl_result result{};
        trawl_error error{};
        if (search(expression, &result, &error) != TRAWL_OK) {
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
            uint64_t count = 0;
            const trawl_hit* hits = run_.engine.scanner_hits(scanner_, &count);
            for (uint64_t i = 0; i < count; ++i)
                found->hits.push_back(trawl_hit{hits[i].offset, hits[i].length, hits[i].item + itemBase});
        }
        if (Mode() == TRAWL_SEARCH_VALUE_ONLY) break;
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
    const trawl_hit_callback callback = run_.settings.report == Report::Count ? CountOnly : nullptr;
    const SearchOne search = [&](const trawl_expression* expression, trawl_result* found, trawl_error* error) {
        return run_.engine.search_buffer(scanner_, expression, data, size, Mode(), callback, nullptr, found, error);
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
    const trawl_hit_callback callback = run_.settings.report == Report::Count ? CountOnly : nullptr;
    const SearchOne search = [&](const trawl_expression* expression, trawl_result* found, trawl_error* error) {
        return run_.engine.search_descriptor(scanner_, expression, file.Native(), Mode(), callback, nullptr, found,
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
    // Under -z a file of any name is tried as an archive when its first
    // bytes are an archive format's.
    const bool byContent = run_.settings.archives && !IsArchiveName(entry);
    if (run_.settings.report == Report::FileList) {
        if (!TooLarge(path)) ListName(name);
        return;
    }
    os::File file;
    std::string why;
    const bool opened = listed ? file.OpenListed(directory, entry, path, &why) : file.Open(path, &why);
    if (!opened) return run_.Error(name, why);
    if (byContent) {
        uint8_t head[512];
        const int64_t got = file.ReadOnceAt(0, head, sizeof head, &why);
        if (got > 0 && LooksLikeArchive(head, static_cast<size_t>(got)) && !TooLarge(path) &&
            SearchArchive(path, name, 0))
            return;
    }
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

namespace {

// Members up to this size are read whole and searched in memory, as small
// files are; larger ones are searched as they are decoded, and read again
// from the archive for the lines shown (memory stays bounded: a 4 GiB member
// takes the engine's window, not 4 GiB).
constexpr size_t kWholeMemberLimit = 16u << 20;

// A member searched as it was decoded, read again for the lines shown: each
// read goes on from the last, or starts the member over.
class MemberSource : public Source {
public:
    MemberSource(const Engine& engine, trawl_archive* archive, uint64_t size)
        : engine_(engine), archive_(archive), size_(size) {}
    uint64_t Size() const override { return size_; }
    bool Read(uint64_t offset, size_t size, std::string* out) const override {
        out->clear();
        if (offset < at_) {
            if (engine_.archive_rewind(archive_, nullptr) != TRAWL_OK) return false;
            at_ = 0;
        }
        char chunk[64 * 1024];
        while (at_ < offset + size) {
            const uint64_t skip = offset > at_ ? offset - at_ : 0;
            const size_t want = skip > 0 ? static_cast<size_t>(skip < sizeof chunk ? skip : sizeof chunk)
                                         : (size - out->size() < sizeof chunk ? size - out->size() : sizeof chunk);
            size_t got = 0;
            if (engine_.archive_read(archive_, chunk, want, &got, nullptr) != TRAWL_OK) return false;
            if (got == 0) break;
            if (skip == 0) out->append(chunk, got);
            at_ += got;
        }
        return true;
    }

private:
    const Engine& engine_;
    trawl_archive* archive_;
    uint64_t size_;
    mutable uint64_t at_ = 0;
};

// A member as the report names it: ARCHIVE::MEMBER, the decompressed
// stream's name between them for the members of a .tgz and the like, and
// "#N" after a name the archive holds more than once, for its N-th member.
std::string ShownMember(const std::string& archive, const trawl_member& member) {
    std::string shown = archive + "::";
    if (member.container[0] != '\0') shown += std::string(member.container) + "::";
    shown.append(member.name, static_cast<size_t>(member.name_length));
    if (member.occurrence > 1) shown += "#" + std::to_string(member.occurrence);
    return shown;
}

}  // namespace

const std::vector<std::string>& Run::Passwords() {
    std::call_once(passwordsRead_, [this] {
        std::ifstream in(settings.passwordFile, std::ios::binary);
        if (!in) return Error(settings.passwordFile, "cannot read the password file");
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            passwords_.push_back(line);
            for (char& c : line) c = '\0';
        }
    });
    return passwords_;
}

Run::~Run() {
    for (std::string& key : passwords_)
        for (volatile char* c = &key[0]; c != key.data() + key.size(); ++c) *c = '\0';
}

namespace {

// The password questions of the archives a run opens: the lines of
// --password-file in turn for each member (the engine offers the key that
// worked in the archive first), else the engine's prompt, asked on the
// thread that takes the command's signals, so that Ctrl-C at the prompt
// stops the command.
int AnswerPassword(void* context, const char* archive, const char* member, uint32_t attempt, char* password,
                   size_t capacity) {
    Run& run = *static_cast<Run*>(context);
    if (!run.settings.passwordFile.empty()) {
        const std::vector<std::string>& keys = run.Passwords();
        if (attempt == 0 || attempt > keys.size() || keys[attempt - 1].size() + 1 > capacity) return 0;
        std::memcpy(password, keys[attempt - 1].c_str(), keys[attempt - 1].size() + 1);
        return 1;
    }
    int answered = 0;
    run.terminal.HoldProgress(true);
    run.extractions.Run([&] { answered = run.engine.prompt_password(archive, member, attempt, password, capacity); });
    run.terminal.HoldProgress(false);
    return answered;
}

}  // namespace

bool FileSearcher::SearchArchive(const std::string& path, const std::string& name, int depth) {
    (void)depth;
    const Engine& engine = run_.engine;
    trawl_archive_options options{};
    options.size = sizeof options;
    options.flags = run_.expressions.flags & TRAWL_NO_PASSWORD_PROMPT;
    options.max_member_size = run_.settings.maxMemberSize;
    options.max_depth = kMaxArchiveDepth;
    if (options.flags == 0 || !run_.settings.passwordFile.empty()) {
        options.password = AnswerPassword;
        options.password_context = &run_;
    }
    trawl_archive* archive = nullptr;
    trawl_error error{};
    const int32_t code = engine.archive_open(path.c_str(), &options, &archive, &error);
    if (code == TRAWL_ERR_NO_PLUGIN) return false;  // searched as the file it is
    if (code != TRAWL_OK) {
        run_.Error(name, ReasonOf(error));
        return true;
    }
    WalkArchive(archive, name);
    engine.archive_close(archive);
    return true;
}

void FileSearcher::WalkArchive(trawl_archive* archive, const std::string& name) {
    const Engine& engine = run_.engine;
    int32_t lastFailure = TRAWL_OK;
    while (!run_.Stopping()) {
        trawl_member member{};
        trawl_error error{};
        const int32_t code = engine.archive_next(archive, &member, &error);
        if (code == TRAWL_END) break;
        if (code != TRAWL_OK) {
            // A damaged header: reported, and the walk goes on while the
            // reader finds further entries (the same failure again: it cannot).
            if (code == lastFailure) break;
            lastFailure = code;
            run_.Error(name, ReasonOf(error));
            continue;
        }
        lastFailure = TRAWL_OK;
        if (member.kind != TRAWL_KIND_FILE) continue;
        const std::string shown = ShownMember(name, member);
        const bool named = IsArchiveName(std::string(member.name, static_cast<size_t>(member.name_length)));
        if (named && SearchNested(archive, shown, true)) continue;
        SearchMember(archive, member, shown, !named);
    }
}

bool FileSearcher::SearchNested(trawl_archive* archive, const std::string& shown, bool named) {
    const Engine& engine = run_.engine;
    trawl_archive* inner = nullptr;
    trawl_error error{};
    const int32_t opened = engine.archive_open_nested(archive, &inner, &error);
    if (opened == TRAWL_OK) {
        WalkArchive(inner, shown);
        engine.archive_close(inner);
        return true;
    }
    // Deeper archives are taken as the files they are, and said so.
    if (opened == TRAWL_ERR_TOO_DEEP && named) {
        run_.Error(shown, "not opened: archives inside archives are opened " + std::to_string(kMaxArchiveDepth) +
                              " levels deep");
    } else if (opened != TRAWL_ERR_NO_PLUGIN && opened != TRAWL_ERR_TOO_DEEP) {
        run_.Error(shown, ReasonOf(error));
        return true;
    }
    return false;
}

void FileSearcher::SearchMember(trawl_archive* archive, const trawl_member& member, const std::string& shown,
                                bool nestable) {
    const Engine& engine = run_.engine;
    if (run_.settings.report == Report::FileList) return ListName(shown);
    if (run_.settings.maxFileSize > 0 && (member.flags & TRAWL_MEMBER_SIZE_KNOWN) &&
        static_cast<uint64_t>(member.size) > run_.settings.maxFileSize)
        return;
    trawl_error error{};
    const bool small = (member.flags & TRAWL_MEMBER_SIZE_KNOWN) == 0 || member.size <= static_cast<int64_t>(kWholeMemberLimit);
    if (small) {
        // One read of up to the limit and a byte more: a member that does not
        // fill it is all there.
        if (member_.size() != kWholeMemberLimit + 1) member_.resize(kWholeMemberLimit + 1);
        size_t filled = 0;
        for (;;) {
            size_t got = 0;
            if (engine.archive_read(archive, member_.data() + filled, member_.size() - filled, &got, &error) != TRAWL_OK)
                return run_.Error(shown, ReasonOf(error));
            filled += got;
            if (got == 0 || filled == member_.size()) break;
        }
        if (filled <= kWholeMemberLimit) {
            // A member of any name whose first bytes are an archive's is opened as one.
            if (nestable && LooksLikeArchive(member_.data(), filled) && SearchNested(archive, shown, false)) return;
            return SearchBytes(member_.data(), filled, shown);
        }
    }
    uint8_t head[kHeadSize];
    size_t got = 0;
    if (engine.archive_rewind(archive, &error) != TRAWL_OK ||
        engine.archive_read(archive, head, sizeof head, &got, &error) != TRAWL_OK)
        return run_.Error(shown, ReasonOf(error));
    FileResult result;
    result.encoding = EncodingFor(head, got);
    const trawl_hit_callback callback = run_.settings.report == Report::Count ? CountOnly : nullptr;
    const SearchOne search = [&](const trawl_expression* expression, trawl_result* found, trawl_error* failure) {
        return engine.archive_search(scanner_, expression, archive, Mode(), callback, nullptr, found, failure);
    };
    if (!SearchEach(search, shown, &result)) return;
    if (ShowsBinary()) result.headHasNul = std::memchr(head, 0, got) != nullptr;
    Report(result, MemberSource(engine, archive, result.bytes));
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
