// One worker's searches of the walk's files: its scanner and read buffer,
// a file read whole when it is small (one read) and through the engine's
// windows otherwise, archives opened into their members, and every result
// handed to the delivery.
#pragma once

#include <string>
#include <vector>

#include "platform/tree.h"
#include "walk/delivery.h"

namespace trawl::walk {

// The first bytes are those of an archive format the plug-ins read (or of an
// executable, which may be a self-extractor).
bool LooksLikeArchive(const uint8_t* head, size_t size);

class FileSearch {
public:
    // Files smaller than this are read whole, with a byte more to see that
    // they end: the size of the buffer they are read into.
    static constexpr size_t kWholeFileBufferSize = (1 << 20) + 1;

    // `workers`: how many walk workers the process runs now, of all its walks.
    // `wholeFileBuffer`: kWholeFileBufferSize bytes this search reads whole
    // files into, kept by the caller for as long as the search lives; when
    // null, the search allocates its own at its first file.
    FileSearch(Delivery& delivery, ExtractionDesk& desk, const std::atomic<int>& workers, uint8_t* wholeFileBuffer);
    ~FileSearch();
    FileSearch(const FileSearch&) = delete;
    FileSearch& operator=(const FileSearch&) = delete;

    // A file the walk listed as a regular file: `entry` in the open
    // `directory` (or null: by `path`), shown as `name`.
    void SearchListed(const platform::tree::Directory* directory, const String& entry, const String& path,
                      const String& name);
    // The directory at `directoryPath`, shown under `directoryName`, whose
    // entries SearchEntry searches next.
    void EnterDirectory(const String& directoryPath, const String& directoryName);
    // The same as SearchListed for `entry` of the directory entered last:
    // its path and name are made in this worker's own two strings, whose
    // memory and directory part serve every file of a listing, instead of
    // two allocations and two copies of the directory's path per file.
    void SearchEntry(const platform::tree::Directory* directory, const String& entry);
    // A path named by the caller that is not a directory: whatever it is (a
    // FIFO or a device is read to its end).
    void SearchNamed(const String& path);

private:
    // A file before it is opened for its search: an archive (by `fileName`,
    // with TRAWL_WALK_ARCHIVES) or a listing takes it; true when one did.
    bool TakenUnopened(const String& fileName, const String& path, const String& name);
    // Archives (with TRAWL_WALK_ARCHIVES): false when no plug-in reads it,
    // so that it is searched as a file.
    bool SearchArchive(const String& path, const String& name);
    // Every member of an open archive, nested archives opened in turn.
    void WalkArchive(trawl_archive* archive, const String& path, const String& name);
    // The current member: read whole when it is small, else searched as it is
    // decoded. `nestable`: opened as an archive when its first bytes are one's.
    void SearchMember(trawl_archive* archive, const trawl_member& member, const String& path,
                      const String& shown, bool nestable);
    // The current member as an archive of its own; false when it is none (or
    // lies too deep), and it is then searched as the file it is.
    bool SearchNested(trawl_archive* archive, const String& path, const String& shown, bool named);
    void SearchOpen(const platform::tree::File& file, const String& path, const String& name, bool listed,
                    bool member);
    void SearchBytes(const uint8_t* data, size_t size, const String& path, const String& name);
    // `start`: the file's first `startSize` bytes, read already (its head
    // is read when they are fewer than the head's size).
    void SearchLarge(const platform::tree::File& file, const String& path, const String& name, bool member,
                     const uint8_t* start, size_t startSize);
    void SearchStream(const platform::tree::File& file, const String& path, const String& name);
    void List(const String& path, const String& name);
    uint8_t* WholeFileBuffer();  // null when there is no memory for it
    // Searches with every expression (`search` runs one), the results
    // combined into *result and hits_ when there are several.
    template <typename SearchOne>
    int32_t SearchEach(const uint8_t* head, size_t headSize, const SearchOne& search, trawl_walk_entry* entry,
                       trawl_result* result, trawl_error* error);
    void Deliver(int32_t code, const trawl_error& error, const trawl_result& result, trawl_walk_entry* entry);
    bool TooLarge(const String& path) const;
    // Answers an archive's password question (the caller's callback, else
    // the prompt on the desk's thread).
    static int AnswerPassword(void* context, const char* archive, const char* member, uint32_t attempt,
                              char* password, size_t capacity);

    Delivery& delivery_;
    ExtractionDesk& desk_;
    const std::atomic<int>& workers_;
    const Settings& settings_;
    trawl_scanner* scanner_ = nullptr;
    // Buffers as large as a file: their growth fails in the open, as the
    // file's error.
    uint8_t* wholeFileBuffer_;              // the caller's, for whole files, or null
    platform::HeapBuffer<uint8_t> buffer_;  // whole files, when the caller gave no buffer
    platform::HeapBuffer<uint8_t> stream_;  // a pipe's bytes, or a large member's kept for the end
    platform::HeapBuffer<uint8_t> member_;  // an archive member read whole
    platform::HeapBuffer<trawl_hit> hits_;  // the hits of several expressions, renumbered
    // This worker's totals, added to the walk's when it ends: counters shared
    // by every core, written per file, would bounce their cache line between
    // them.
    struct {
        uint64_t files = 0, bytes = 0, satisfied = 0, hits = 0;
    } counted_;
    String entryPath_, entryName_;  // SearchEntry's: the directory entered, and then its entry
    size_t entryPathStart_ = 0, entryNameStart_ = 0;  // where the entry's own name begins in them
    bool combined_ = false;        // the last search's hits are in hits_
};

}  // namespace trawl::walk
