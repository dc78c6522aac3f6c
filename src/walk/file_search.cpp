#include "walk/file_search.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace trawl::walk {
namespace {

// Files up to this size are read whole into the worker's buffer and searched
// there, so a small file costs one read: what the engine itself reads in one
// piece natively (a larger file is searched through the engine's windows).
constexpr uint64_t kReadWholeLimit = FileSearch::kWholeFileBufferSize - 1;
// A listed file is first read up to this size and a byte more: most files
// are smaller, and are read in one piece; a larger one is asked its size, and
// read on up to kReadWholeLimit or searched through the engine's windows.
// (A first read of the whole limit copied the first mebibyte of every file
// larger than it in vain, 66 MB in a kernel tree.)
constexpr uint64_t kFirstReadLimit = 256 * 1024;
// The start of a larger file, read for its byte-order mark and for NUL bytes.
constexpr size_t kHeadSize = 64 * 1024;
// Archives inside archives are opened this deep; deeper ones are searched as
// the files they are.
constexpr int kMaxArchiveDepth = 4;

// Extensions (lower case) of what the walk opens as archives: the plug-ins'
// kinds, and the formats the fallback plug-in reads.
constexpr const char* kArchiveExtensions[] = {
    "zip", "jar", "gz", "tgz", "tar", "cab", "lzh", "lha", "rar", "uue", "uux", "bz", "bz2", "tbz",
    "tbz2", "sqx", "7z", "xz", "txz", "lzma", "lz", "zst", "tzst", "lz4", "cpio", "iso",
};

int CountOnly(void*, const trawl_hit*) { return 0; }

int32_t NoMemory(trawl_error* error, const char* message) {
    *error = trawl_error{};
    error->code = TRAWL_ERR_NO_MEMORY;
    error->position = -1;
    std::snprintf(error->message, sizeof error->message, "%s", message);
    return TRAWL_ERR_NO_MEMORY;
}

// A stop of the walk ends the search of a large file too, at its next window.
int StopAtWindow(void* delivery, uint64_t, uint64_t) { return static_cast<const Delivery*>(delivery)->Stopping() ? 1 : 0; }

bool StartsWithUtf16Mark(const uint8_t* head, size_t size) { return size >= 2 && head[0] == 0xFF && head[1] == 0xFE; }

trawl_walk_entry EntryFor(const String& path, const String& name) {
    trawl_walk_entry entry{};
    entry.size = sizeof entry;
    entry.name = name.c_str();
    entry.path = path.c_str();
    entry.descriptor = -1;
    return entry;
}

}  // namespace

bool IsArchiveName(const String& name) {
    const size_t dot = name.find_last_of('.');
    const size_t slash = name.find_last_of("/\\");
    if (dot == String::npos || (slash != String::npos && dot < slash)) return false;
    String extension = name.substr(dot + 1);
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const char* known : kArchiveExtensions)
        if (extension == known) return true;
    return false;
}

FileSearch::FileSearch(Delivery& delivery, ExtractionDesk& desk, const std::atomic<int>& workers,
                       uint8_t* wholeFileBuffer)
    : delivery_(delivery),
      desk_(desk),
      workers_(workers),
      settings_(delivery.settings()),
      scanner_(trawl_scanner_new()),
      wholeFileBuffer_(wholeFileBuffer) {
    // Below the engine's threshold a file keeps one thread: a tree of small
    // files is searched a file per worker.
    // No scanner: the heap refused its memory, and the walk ends as it does
    // for any block refused (this worker searches nothing).
    if (scanner_ == nullptr) {
        platform::HeapWatch::NoteRefusal();
        return;
    }
    if (settings_.pool != nullptr) trawl_scanner_set_threads(scanner_, settings_.splitThreads, settings_.pool, 0);
    trawl_scanner_set_progress(scanner_, StopAtWindow, &delivery_);
}

FileSearch::~FileSearch() {
    Counters& counters = delivery_.counters();
    counters.files.fetch_add(counted_.files, std::memory_order_relaxed);
    counters.bytes.fetch_add(counted_.bytes, std::memory_order_relaxed);
    counters.satisfied.fetch_add(counted_.satisfied, std::memory_order_relaxed);
    counters.hits.fetch_add(counted_.hits, std::memory_order_relaxed);
    trawl_scanner_free(scanner_);
}

template <typename SearchOne>
int32_t FileSearch::SearchEach(const uint8_t* head, size_t headSize, const SearchOne& search, trawl_walk_entry* entry,
                               trawl_result* result, trawl_error* error) {
    entry->utf16 = StartsWithUtf16Mark(head, headSize) ? 1 : 0;
    combined_ = false;
    if (entry->utf16 != 0 && settings_.utf16Expression != nullptr) return search(settings_.utf16Expression, result, error);
    if (settings_.expressions.size() == 1) return search(settings_.expressions[0], result, error);
    // Several: ORed, as the caller's own loop over them would be.
    const bool collect = settings_.mode == TRAWL_SEARCH_ALL_HITS && !settings_.Has(TRAWL_WALK_COUNT_HITS);
    combined_ = true;
    hits_.clear();
    trawl_result total{};
    uint32_t firstItem = 0;
    for (const trawl_expression* expression : settings_.expressions) {
        trawl_result one{};
        const int32_t code = search(expression, &one, error);
        if (code != TRAWL_OK) return code;
        total.bytes_searched = one.bytes_searched;
        const uint32_t itemBase = firstItem;
        firstItem += one.item_count;
        total.item_count = firstItem;
        if (one.value != 1) continue;
        total.value = 1;
        total.hit_count += one.hit_count;
        if (collect) {
            uint64_t count = 0;
            const trawl_hit* hits = trawl_scanner_hits(scanner_, &count);
            const size_t start = hits_.size();
            if (count > SIZE_MAX - start || !hits_.Resize(start + static_cast<size_t>(count)))
                return NoMemory(error, "no memory for the hits of several expressions");
            for (uint64_t i = 0; i < count; ++i)
                hits_.data()[start + i] = trawl_hit{hits[i].offset, hits[i].length, hits[i].item + itemBase};
        }
        if (settings_.mode == TRAWL_SEARCH_VALUE_ONLY) break;
    }
    *result = total;  // no found flags: they are per expression
    return TRAWL_OK;
}

bool FileSearch::TooLarge(const String& path) const {
    if (settings_.maxFileSize == 0) return false;
    platform::tree::Status status;
    String why;
    return platform::tree::StatPath(path, true, &status, &why) && status.kind == platform::tree::Kind::File &&
           status.size > settings_.maxFileSize;
}

void FileSearch::Deliver(int32_t code, const trawl_error& error, const trawl_result& result,
                         trawl_walk_entry* entry) {
    entry->code = code;
    if (code != TRAWL_OK) {
        entry->error = &error;
        entry->text = nullptr;
        entry->text_size = 0;
        entry->descriptor = -1;
        return delivery_.Deliver(*entry);
    }
    entry->result = &result;
    if (combined_) {
        entry->hits = hits_.data();
        entry->hit_count = hits_.size();
    } else if (settings_.mode == TRAWL_SEARCH_ALL_HITS && !settings_.Has(TRAWL_WALK_COUNT_HITS)) {
        entry->hits = trawl_scanner_hits(scanner_, &entry->hit_count);
    }
    ++counted_.files;
    counted_.bytes += result.bytes_searched;
    if (result.value == 1) {
        ++counted_.satisfied;
        counted_.hits += result.hit_count;
    }
    delivery_.Deliver(*entry);
}

void FileSearch::List(const String& path, const String& name) {
    if (TooLarge(path)) return;
    trawl_walk_entry entry = EntryFor(path, name);
    ++counted_.files;
    delivery_.Deliver(entry);
}

void FileSearch::SearchBytes(const uint8_t* data, size_t size, const String& path, const String& name) {
    trawl_walk_entry entry = EntryFor(path, name);
    trawl_result result{};
    trawl_error error{};
    const bool count = settings_.Has(TRAWL_WALK_COUNT_HITS);
    const auto search = [&](const trawl_expression* expression, trawl_result* found, trawl_error* why) {
        return trawl_search_buffer(scanner_, expression, data, size, settings_.mode, count ? CountOnly : nullptr,
                                   nullptr, found, why);
    };
    const int32_t code = SearchEach(data, size, search, &entry, &result, &error);
    entry.text = size > 0 ? data : reinterpret_cast<const uint8_t*>("");
    entry.text_size = size;
    if (settings_.mode == TRAWL_SEARCH_ALL_HITS && !count)
        entry.head_has_nul = size > 0 && std::memchr(data, 0, size < kHeadSize ? size : kHeadSize) != nullptr;
    Deliver(code, error, result, &entry);
}

void FileSearch::SearchStream(const platform::tree::File& file, const String& path, const String& name) {
    stream_.clear();
    uint8_t chunk[64 * 1024];
    String why;
    for (;;) {
        const int64_t got = file.ReadStream(chunk, sizeof chunk, delivery_.StopFlag(), &why);
        if (got < 0) return delivery_.Stopping() ? void() : delivery_.Fail(name, TRAWL_ERR_READ, why);
        if (got == 0) break;
        if (!stream_.Append(chunk, static_cast<size_t>(got)))
            return delivery_.Fail(name, TRAWL_ERR_NO_MEMORY, "no memory for the stream's bytes");
    }
    SearchBytes(stream_.data(), stream_.size(), path, name);
}

void FileSearch::SearchLarge(const platform::tree::File& file, const String& path, const String& name,
                             bool member, const uint8_t* start, size_t startSize) {
    uint8_t headRead[kHeadSize];
    const uint8_t* head = start;
    String why;
    int64_t got = static_cast<int64_t>(kHeadSize);
    if (startSize < kHeadSize) {
        head = headRead;
        got = file.ReadAt(0, headRead, sizeof headRead, &why);
        if (got < 0) return delivery_.Fail(name, TRAWL_ERR_READ, why);
    }
    trawl_walk_entry entry = EntryFor(path, name);
    trawl_result result{};
    trawl_error error{};
    const bool count = settings_.Has(TRAWL_WALK_COUNT_HITS);
    // Workers that map and unmap windows of their large files side by side
    // wait for each other on the address space's lock (15 workers over the
    // kernel tree took 8 % longer than reading those files); a worker alone
    // in the process, as for a single file at -jN, maps them, which is the
    // faster then.
    trawl_scanner_set_mapping(scanner_, workers_.load(std::memory_order_relaxed) > 1 ? 0 : 1);
    const auto search = [&](const trawl_expression* expression, trawl_result* found, trawl_error* why) {
        return trawl_search_descriptor(scanner_, expression, file.Native(), settings_.mode,
                                       count ? CountOnly : nullptr, nullptr, found, why);
    };
    const int32_t code = SearchEach(head, static_cast<size_t>(got), search, &entry, &result, &error);
    if (settings_.mode == TRAWL_SEARCH_ALL_HITS && !count)
        entry.head_has_nul = std::memchr(head, 0, static_cast<size_t>(got)) != nullptr;
    entry.descriptor = file.Native();
    // A member's file is removed before a walk in path order delivers it:
    // then the text it shows is kept.
    entry.result = code == TRAWL_OK ? &result : nullptr;
    if (code == TRAWL_OK && member && settings_.Has(TRAWL_WALK_SORT_PATH) && WantsText(settings_, entry)) {
        if (result.bytes_searched > SIZE_MAX || !stream_.Resize(static_cast<size_t>(result.bytes_searched)))
            return delivery_.Fail(name, TRAWL_ERR_NO_MEMORY, "no memory to keep the member's text");
        const int64_t read = stream_.empty() ? 0 : file.ReadAt(0, stream_.data(), stream_.size(), &why);
        if (read < 0) return delivery_.Fail(name, TRAWL_ERR_READ, why);
        stream_.Shrink(static_cast<size_t>(read));
        entry.text = stream_.empty() ? reinterpret_cast<const uint8_t*>("") : stream_.data();
        entry.text_size = stream_.size();
    }
    Deliver(code, error, result, &entry);
}

void FileSearch::SearchOpen(const platform::tree::File& file, const String& path, const String& name,
                            bool listed, bool member) {
    using platform::tree::Kind;
    String why;
    const bool sized = settings_.maxFileSize > 0;
    // With archives, a file of any name is tried as one when its first bytes
    // are an archive format's (a zip named .dat, a .docx, a .deb).
    if (settings_.Has(TRAWL_WALK_ARCHIVES) && !member && !IsArchiveName(path)) {
        uint8_t head[512];
        const int64_t got = file.ReadOnceAt(0, head, sizeof head, &why);
        if (got > 0 && LooksLikeArchive(head, static_cast<size_t>(got)) && !TooLarge(path) &&
            SearchArchive(path, name))
            return;
    }
    uint8_t* const whole = WholeFileBuffer();
    if (whole == nullptr) return delivery_.Fail(name, TRAWL_ERR_NO_MEMORY, "no memory for the read buffer");
    uint64_t have = 0;  // bytes at the start of the buffer already read
    if (listed && !sized) {
        // A file that does not fill the first read is all there.
        const int64_t got = file.ReadOnceAt(0, whole, kFirstReadLimit + 1, &why);
        if (got < 0) return delivery_.Fail(name, TRAWL_ERR_READ, why);
        if (static_cast<uint64_t>(got) <= kFirstReadLimit)
            return SearchBytes(whole, static_cast<size_t>(got), path, name);
        have = static_cast<uint64_t>(got);
    }
    platform::tree::Status status;
    if (!file.GetStatus(&status, &why)) return delivery_.Fail(name, TRAWL_ERR_OPEN, why);
    if (status.kind == Kind::Directory)
        return delivery_.Fail(name, TRAWL_ERR_NOT_REGULAR, "a directory (the walk searches it, not this)");
    // A pipe, or a device named by the caller (the walk lists none): what it
    // gives until its end, as grep reads it.
    if (status.kind == Kind::Fifo || status.kind == Kind::Other) return SearchStream(file, path, name);
    if (sized && status.size > settings_.maxFileSize) return;
    // A size of 0 may be the system's way of saying it does not know (procfs,
    // sysfs): such a file is read to its end.
    if (status.size == 0) return SearchStream(file, path, name);
    if (status.size <= kReadWholeLimit) {
        const int64_t got = status.size <= have ? 0
                                                : file.ReadAt(have, whole + have,
                                                              static_cast<size_t>(status.size - have), &why);
        if (got < 0) return delivery_.Fail(name, TRAWL_ERR_READ, why);
        return SearchBytes(whole, static_cast<size_t>(have + static_cast<uint64_t>(got)), path, name);
    }
    SearchLarge(file, path, name, member, whole, static_cast<size_t>(have));
}

uint8_t* FileSearch::WholeFileBuffer() {
    if (wholeFileBuffer_ != nullptr) return wholeFileBuffer_;
    if (buffer_.size() != kWholeFileBufferSize && !buffer_.Resize(kWholeFileBufferSize)) return nullptr;
    return buffer_.data();
}

void FileSearch::EnterDirectory(const String& directoryPath, const String& directoryName) {
    JoinInto(&entryPath_, directoryPath, String(), platform::tree::kSeparator);
    JoinInto(&entryName_, directoryName, String(), platform::tree::kSeparator);
    entryPathStart_ = entryPath_.size();
    entryNameStart_ = entryName_.size();
}

void FileSearch::SearchEntry(const platform::tree::Directory* directory, const String& entry) {
    entryPath_.resize(entryPathStart_);
    entryPath_ += entry;
    entryName_.resize(entryNameStart_);
    entryName_ += entry;
    SearchListed(directory, entry, entryPath_, entryName_);
}

bool FileSearch::TakenUnopened(const String& fileName, const String& path, const String& name) {
    if (settings_.Has(TRAWL_WALK_ARCHIVES) && IsArchiveName(fileName)) {
        if (TooLarge(path)) return true;  // left out, as any file over the size limit
        if (SearchArchive(path, name)) return true;
    }
    if (!settings_.Has(TRAWL_WALK_LIST_ONLY)) return false;
    List(path, name);
    return true;
}

void FileSearch::SearchListed(const platform::tree::Directory* directory, const String& entry,
                              const String& path, const String& name) {
    if (TakenUnopened(entry, path, name)) return;
    platform::tree::File file;
    String why;
    if (!file.OpenListed(directory, entry, path, &why)) return delivery_.Fail(name, TRAWL_ERR_OPEN, why);
    SearchOpen(file, path, name, true, false);
}

void FileSearch::SearchNamed(const String& path) {
    if (TakenUnopened(path, path, path)) return;
    platform::tree::File file;
    String why;
    // Not waiting for a FIFO's writer in open(): the read waits, and sees a stop.
    if (!file.OpenNamed(path, &why)) return delivery_.Fail(path, TRAWL_ERR_OPEN, why);
    SearchOpen(file, path, path, false, false);
}

int FileSearch::AnswerPassword(void* context, const char* archive, const char* member, uint32_t attempt,
                               char* password, size_t capacity) {
    FileSearch& search = *static_cast<FileSearch*>(context);
    const Settings& settings = search.settings_;
    if (settings.password != nullptr)
        return settings.password(settings.passwordContext, archive, member, attempt, password, capacity);
    if (settings.Has(TRAWL_WALK_NO_PASSWORD_PROMPT)) return 0;
    // The prompt on the thread that called the walk, which takes the
    // signals a terminal prompt catches.
    int answered = 0;
    search.desk_.Run([&] {
        if (settings.onExtraction != nullptr) settings.onExtraction(settings.extractionContext, archive, 1);
        answered = trawl_prompt_password(archive, member, attempt, password, capacity);
        if (settings.onExtraction != nullptr) settings.onExtraction(settings.extractionContext, archive, 0);
    });
    return answered;
}

bool FileSearch::SearchArchive(const String& path, const String& name) {
    // The engine counts the nesting.
    trawl_archive_options options{};
    options.size = sizeof options;
    options.flags = settings_.Has(TRAWL_WALK_NO_PASSWORD_PROMPT) ? TRAWL_NO_PASSWORD_PROMPT : 0;
    options.max_member_size = settings_.maxMemberSize;
    options.max_depth = kMaxArchiveDepth;
    options.password = AnswerPassword;
    options.password_context = this;
    trawl_archive* archive = nullptr;
    trawl_error error{};
    const int32_t code = trawl_archive_open(path.c_str(), &options, &archive, &error);
    if (code == TRAWL_ERR_NO_PLUGIN) return false;  // searched as the file it is
    if (code != TRAWL_OK) {
        delivery_.Fail(name, code, error.message);
        return true;
    }
    WalkArchive(archive, path, name);
    trawl_archive_close(archive);
    return true;
}

namespace {

// Members up to this size are read whole and searched in memory, as small
// files are; larger ones are searched as they are decoded (the engine's
// window, not the member, is in memory), and read whole again only when they
// satisfy the search and the caller wants their text.
constexpr size_t kWholeMemberLimit = 16u << 20;

// A member as the walk names it: ARCHIVE::MEMBER, the decompressed stream's
// name between them for the members of a .tgz and the like, and "#N" after
// a name the archive holds more than once, for its N-th member of that name.
String ShownMember(const String& archive, const trawl_member& member) {
    String shown = archive + "::";
    if (member.container[0] != '\0') shown += String(member.container) + "::";
    shown.append(member.name, static_cast<size_t>(member.name_length));
    if (member.occurrence > 1) shown += "#" + String(std::to_string(member.occurrence).c_str());
    return shown;
}

}  // namespace

bool LooksLikeArchive(const uint8_t* head, size_t size) {
    struct Magic {
        size_t offset;
        const char* bytes;
        size_t length;
    };
    // The first bytes of the formats the plug-ins read (zip and what is made
    // of it, gzip, bzip2, xz, lzma, zstd, lz4, lzip, .Z, 7z, rar, cab, ar and
    // deb, xar, warc, cpio, lzh's method at 2, tar's magic at 257) and of
    // executables, which may carry a self-extracting archive.
    static const Magic kMagics[] = {
        {0, "PK\x03\x04", 4}, {0, "PK\x05\x06", 4}, {0, "PK\x07\x08", 4}, {0, "\x1f\x8b", 2},
        {0, "BZh", 3}, {0, "\xfd" "7zXZ\x00", 6}, {0, "\x5d\x00\x00", 3}, {0, "\x28\xb5\x2f\xfd", 4},
        {0, "\x04\x22\x4d\x18", 4}, {0, "LZIP", 4}, {0, "\x1f\x9d", 2}, {0, "7z\xbc\xaf\x27\x1c", 6},
        {0, "Rar!\x1a\x07", 6}, {0, "MSCF", 4}, {0, "!<arch>\n", 8}, {0, "xar!", 4}, {0, "WARC/", 5},
        {0, "070701", 6}, {0, "070702", 6}, {0, "070707", 6}, {0, "\xc7\x71", 2}, {0, "\x71\xc7", 2},
        {2, "-lh", 3}, {257, "ustar", 5}, {0, "MZ", 2},
    };
    for (const Magic& magic : kMagics)
        if (size >= magic.offset + magic.length && std::memcmp(head + magic.offset, magic.bytes, magic.length) == 0)
            return true;
    return false;
}

void FileSearch::WalkArchive(trawl_archive* archive, const String& path, const String& name) {
    int32_t lastFailure = TRAWL_OK;
    while (!delivery_.Stopping()) {
        trawl_member member{};
        trawl_error error{};
        const int32_t code = trawl_archive_next(archive, &member, &error);
        if (code == TRAWL_END) break;
        if (code != TRAWL_OK) {
            // A damaged header: reported, and the walk goes on while the
            // reader finds further entries (the same failure again: it cannot).
            if (code == lastFailure) break;
            lastFailure = code;
            delivery_.Fail(name, code, error.message);
            continue;
        }
        lastFailure = TRAWL_OK;
        if (member.kind != TRAWL_KIND_FILE) continue;
        const String shown = ShownMember(name, member);
        const bool named = IsArchiveName(String(member.name, static_cast<size_t>(member.name_length)));
        if (named && SearchNested(archive, path, shown, true)) continue;
        SearchMember(archive, member, path, shown, !named);
    }
}

bool FileSearch::SearchNested(trawl_archive* archive, const String& path, const String& shown, bool named) {
    trawl_archive* inner = nullptr;
    trawl_error error{};
    const int32_t opened = trawl_archive_open_nested(archive, &inner, &error);
    if (opened == TRAWL_OK) {
        WalkArchive(inner, path, shown);
        trawl_archive_close(inner);
        return true;
    }
    // Deeper archives are taken as the files they are, and said so.
    if (opened == TRAWL_ERR_TOO_DEEP && named) {
        delivery_.Fail(shown, TRAWL_ERR_TOO_DEEP,
                       "not opened: archives inside archives are opened " + String(std::to_string(kMaxArchiveDepth).c_str()) +
                           " levels deep");
    } else if (opened != TRAWL_ERR_NO_PLUGIN && opened != TRAWL_ERR_TOO_DEEP) {
        delivery_.Fail(shown, opened, error.message);
        return true;
    }
    return false;
}

void FileSearch::SearchMember(trawl_archive* archive, const trawl_member& member, const String& path,
                              const String& shown, bool nestable) {
    const bool sized = (member.flags & TRAWL_MEMBER_SIZE_KNOWN) != 0;
    if (settings_.maxFileSize > 0 && sized && static_cast<uint64_t>(member.size) > settings_.maxFileSize) return;
    if (settings_.Has(TRAWL_WALK_LIST_ONLY)) {
        trawl_walk_entry entry = EntryFor(path, shown);
        delivery_.counters().files.fetch_add(1, std::memory_order_relaxed);
        return delivery_.Deliver(entry);
    }
    trawl_error error{};
    // A member the plug-in holds in one block (a small .gz decoded at once)
    // is searched where it lies, without the copy into member_; one that
    // may be an archive of its own is read again below, as its opening
    // reads it again anyway.
    if ((member.flags & TRAWL_MEMBER_ONE_BLOCK) != 0) {
        const void* held = nullptr;
        size_t size = 0;
        const int32_t code = trawl_archive_view(archive, &held, &size, &error);
        if (code != TRAWL_OK) return delivery_.Fail(shown, code, error.message);
        const auto* bytes = static_cast<const uint8_t*>(held);
        if (!(nestable && LooksLikeArchive(bytes, size))) return SearchBytes(bytes, size, path, shown);
        const int32_t again = trawl_archive_rewind(archive, &error);
        if (again != TRAWL_OK) return delivery_.Fail(shown, again, error.message);
    }
    if (!sized || member.size <= static_cast<int64_t>(kWholeMemberLimit)) {
        // Reads of up to the limit and a byte more: a member that does not
        // fill it is all there. The buffer is the limit's size from the
        // start, never copied to grow: its memory is not written (nor, on a
        // system that maps pages as they are touched, taken) beyond what the
        // members fill. Grown by doubling, its copies and the fresh pages
        // of each new block were a tenth of a walk's page faults.
        if (member_.size() != kWholeMemberLimit + 1 && !member_.Resize(kWholeMemberLimit + 1))
            return delivery_.Fail(shown, TRAWL_ERR_NO_MEMORY, "no memory for the member's bytes");
        size_t filled = 0;
        for (;;) {
            size_t got = 0;
            const int32_t code = trawl_archive_read(archive, member_.data() + filled, member_.size() - filled, &got, &error);
            if (code != TRAWL_OK) return delivery_.Fail(shown, code, error.message);
            filled += got;
            if (got == 0 || filled == member_.size()) break;
        }
        if (filled <= kWholeMemberLimit) {
            // A member of any name whose first bytes are an archive's is opened as one.
            if (nestable && LooksLikeArchive(member_.data(), filled) && SearchNested(archive, path, shown, false))
                return;
            return SearchBytes(member_.data(), filled, path, shown);
        }
    }
    uint8_t head[kHeadSize];
    size_t got = 0;
    int32_t code = trawl_archive_rewind(archive, &error);
    if (code == TRAWL_OK) code = trawl_archive_read(archive, head, sizeof head, &got, &error);
    if (code != TRAWL_OK) return delivery_.Fail(shown, code, error.message);
    trawl_walk_entry entry = EntryFor(path, shown);
    trawl_result result{};
    const bool count = settings_.Has(TRAWL_WALK_COUNT_HITS);
    const auto search = [&](const trawl_expression* expression, trawl_result* found, trawl_error* why) {
        return trawl_archive_search(scanner_, expression, archive, settings_.mode, count ? CountOnly : nullptr,
                                    nullptr, found, why);
    };
    code = SearchEach(head, got, search, &entry, &result, &error);
    if (settings_.mode == TRAWL_SEARCH_ALL_HITS && !count) entry.head_has_nul = std::memchr(head, 0, got) != nullptr;
    entry.result = code == TRAWL_OK ? &result : nullptr;
    // The text of a satisfying member, for the lines shown, read again.
    if (code == TRAWL_OK && result.value == 1 && WantsText(settings_, entry)) {
        stream_.clear();
        code = trawl_archive_rewind(archive, &error);
        uint8_t chunk[64 * 1024];
        for (size_t read = 1; code == TRAWL_OK && read > 0;) {
            code = trawl_archive_read(archive, chunk, sizeof chunk, &read, &error);
            if (code == TRAWL_OK && !stream_.Append(chunk, read))
                code = NoMemory(&error, "no memory to keep the member's text");
        }
        entry.text = stream_.empty() ? reinterpret_cast<const uint8_t*>("") : stream_.data();
        entry.text_size = stream_.size();
    }
    Deliver(code, error, result, &entry);
}

}  // namespace trawl::walk
