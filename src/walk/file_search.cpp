#include "walk/file_search.h"

#include <cstring>

namespace trawl::walk {
namespace {

// Files up to this size are read whole into the worker's buffer and searched
// there, so a small file costs one read: what the engine itself reads in one
// piece natively (a larger file is searched through the engine's windows).
constexpr uint64_t kReadWholeLimit = 1 << 20;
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

bool StartsWithUtf16Mark(const uint8_t* head, size_t size) { return size >= 2 && head[0] == 0xFF && head[1] == 0xFE; }

trawl_walk_entry EntryFor(const std::string& path, const std::string& name) {
    trawl_walk_entry entry{};
    entry.size = sizeof entry;
    entry.name = name.c_str();
    entry.path = path.c_str();
    entry.descriptor = -1;
    return entry;
}

}  // namespace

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

FileSearch::FileSearch(Delivery& delivery, ExtractionDesk& desk)
    : delivery_(delivery), desk_(desk), settings_(delivery.settings()), scanner_(trawl_scanner_new()) {
    // Below the engine's threshold a file keeps one thread: a tree of small
    // files is searched a file per worker.
    if (scanner_ != nullptr && settings_.pool != nullptr)
        trawl_scanner_set_threads(scanner_, settings_.splitThreads, settings_.pool, 0);
}

FileSearch::~FileSearch() { trawl_scanner_free(scanner_); }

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
            for (uint64_t i = 0; i < count; ++i)
                hits_.push_back(trawl_hit{hits[i].offset, hits[i].length, hits[i].item + itemBase});
        }
        if (settings_.mode == TRAWL_SEARCH_VALUE_ONLY) break;
    }
    *result = total;  // no found flags: they are per expression
    return TRAWL_OK;
}

bool FileSearch::TooLarge(const std::string& path) const {
    if (settings_.maxFileSize == 0) return false;
    platform::tree::Status status;
    std::string why;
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
    Counters& counters = delivery_.counters();
    counters.files.fetch_add(1, std::memory_order_relaxed);
    counters.bytes.fetch_add(result.bytes_searched, std::memory_order_relaxed);
    if (result.value == 1) {
        counters.satisfied.fetch_add(1, std::memory_order_relaxed);
        counters.hits.fetch_add(result.hit_count, std::memory_order_relaxed);
    }
    delivery_.Deliver(*entry);
}

void FileSearch::List(const std::string& path, const std::string& name) {
    if (TooLarge(path)) return;
    trawl_walk_entry entry = EntryFor(path, name);
    delivery_.counters().files.fetch_add(1, std::memory_order_relaxed);
    delivery_.Deliver(entry);
}

void FileSearch::SearchBytes(const uint8_t* data, size_t size, const std::string& path, const std::string& name) {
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

void FileSearch::SearchStream(const platform::tree::File& file, const std::string& path, const std::string& name) {
    stream_.clear();
    uint8_t chunk[64 * 1024];
    std::string why;
    for (;;) {
        const int64_t got = file.ReadStream(chunk, sizeof chunk, delivery_.StopFlag(), &why);
        if (got < 0) return delivery_.Stopping() ? void() : delivery_.Fail(name, TRAWL_ERR_READ, why);
        if (got == 0) break;
        stream_.insert(stream_.end(), chunk, chunk + got);
    }
    SearchBytes(stream_.data(), stream_.size(), path, name);
}

void FileSearch::SearchLarge(const platform::tree::File& file, const std::string& path, const std::string& name,
                             bool member) {
    uint8_t head[kHeadSize];
    std::string why;
    const int64_t got = file.ReadAt(0, head, sizeof head, &why);
    if (got < 0) return delivery_.Fail(name, TRAWL_ERR_READ, why);
    trawl_walk_entry entry = EntryFor(path, name);
    trawl_result result{};
    trawl_error error{};
    const bool count = settings_.Has(TRAWL_WALK_COUNT_HITS);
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
        stream_.resize(static_cast<size_t>(result.bytes_searched));
        const int64_t read = stream_.empty() ? 0 : file.ReadAt(0, stream_.data(), stream_.size(), &why);
        if (read < 0) return delivery_.Fail(name, TRAWL_ERR_READ, why);
        stream_.resize(static_cast<size_t>(read));
        entry.text = stream_.empty() ? reinterpret_cast<const uint8_t*>("") : stream_.data();
        entry.text_size = stream_.size();
    }
    Deliver(code, error, result, &entry);
}

void FileSearch::SearchOpen(const platform::tree::File& file, const std::string& path, const std::string& name,
                            bool listed, bool member) {
    using platform::tree::Kind;
    std::string why;
    const bool sized = settings_.maxFileSize > 0;
    if (buffer_.size() != kReadWholeLimit + 1) buffer_.resize(kReadWholeLimit + 1);
    if (listed && !sized) {
        // One read of up to the limit and a byte more: a file that does not
        // fill it is all there.
        const int64_t got = file.ReadOnceAt(0, buffer_.data(), buffer_.size(), &why);
        if (got < 0) return delivery_.Fail(name, TRAWL_ERR_READ, why);
        if (static_cast<uint64_t>(got) <= kReadWholeLimit)
            return SearchBytes(buffer_.data(), static_cast<size_t>(got), path, name);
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
        const int64_t got =
            status.size == 0 ? 0 : file.ReadAt(0, buffer_.data(), static_cast<size_t>(status.size), &why);
        if (got < 0) return delivery_.Fail(name, TRAWL_ERR_READ, why);
        return SearchBytes(buffer_.data(), static_cast<size_t>(got), path, name);
    }
    SearchLarge(file, path, name, member);
}

void FileSearch::SearchListed(const platform::tree::Directory* directory, const std::string& entry,
                              const std::string& path, const std::string& name) {
    if (settings_.Has(TRAWL_WALK_ARCHIVES) && IsArchiveName(entry)) {
        if (TooLarge(path)) return;
        if (SearchArchive(path, name, 0)) return;
    }
    if (settings_.Has(TRAWL_WALK_LIST_ONLY)) return List(path, name);
    platform::tree::File file;
    std::string why;
    if (!file.OpenListed(directory, entry, path, &why)) return delivery_.Fail(name, TRAWL_ERR_OPEN, why);
    SearchOpen(file, path, name, true, false);
}

void FileSearch::SearchNamed(const std::string& path) {
    if (settings_.Has(TRAWL_WALK_ARCHIVES) && IsArchiveName(path)) {
        if (TooLarge(path)) return;
        if (SearchArchive(path, path, 0)) return;
    }
    if (settings_.Has(TRAWL_WALK_LIST_ONLY)) return List(path, path);
    platform::tree::File file;
    std::string why;
    // Not waiting for a FIFO's writer in open(): the read waits, and sees a stop.
    if (!file.OpenNamed(path, &why)) return delivery_.Fail(path, TRAWL_ERR_OPEN, why);
    SearchOpen(file, path, path, false, false);
}

bool FileSearch::SearchArchive(const std::string& path, const std::string& name, int depth) {
    trawl_members* members = nullptr;
    trawl_error error{};
    int32_t code = TRAWL_OK;
    const uint32_t flags = settings_.Has(TRAWL_WALK_NO_PASSWORD_PROMPT) ? TRAWL_NO_PASSWORD_PROMPT : 0;
    desk_.Run([&] {
        if (settings_.onExtraction != nullptr) settings_.onExtraction(settings_.extractionContext, path.c_str(), 1);
        code = trawl_list_members(path.c_str(), nullptr, flags, &members, &error);
        if (settings_.onExtraction != nullptr) settings_.onExtraction(settings_.extractionContext, path.c_str(), 0);
    });
    if (code == TRAWL_ERR_NO_PLUGIN) return false;  // searched as the file it is
    if (code != TRAWL_OK) {
        delivery_.Fail(name, code, error.message);
        return true;
    }
    const uint64_t count = trawl_members_count(members);
    for (uint64_t i = 0; i < count && !delivery_.Stopping(); ++i) {
        const std::string member = trawl_members_name(members, i);
        const std::string memberPath = trawl_members_path(members, i);
        const std::string shown = name + "::" + member;
        if (IsArchiveName(member)) {
            // Deeper archives are taken as the files they are, and said so:
            // each level holds an extraction, so a chain of archives must end
            // somewhere, in every mode alike.
            if (depth + 1 >= kMaxArchiveDepth)
                delivery_.Fail(shown, TRAWL_ERR_ARCHIVE,
                               "not opened: archives inside archives are opened " + std::to_string(kMaxArchiveDepth) +
                                   " levels deep");
            else if (TooLarge(memberPath) || SearchArchive(memberPath, shown, depth + 1))
                continue;
        }
        if (settings_.Has(TRAWL_WALK_LIST_ONLY)) {
            List(memberPath, shown);
            continue;
        }
        platform::tree::File file;
        std::string why;
        if (!file.Open(memberPath, &why)) {
            delivery_.Fail(shown, TRAWL_ERR_OPEN, why);
            continue;
        }
        SearchOpen(file, memberPath, shown, false, true);
    }
    trawl_members_free(members, 0);
    return true;
}

}  // namespace trawl::walk
