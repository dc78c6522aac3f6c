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

class FileSearch {
public:
    FileSearch(Delivery& delivery, ExtractionDesk& desk);
    ~FileSearch();
    FileSearch(const FileSearch&) = delete;
    FileSearch& operator=(const FileSearch&) = delete;

    // A file the walk listed as a regular file: `entry` in the open
    // `directory` (or null: by `path`), shown as `name`.
    void SearchListed(const platform::tree::Directory* directory, const std::string& entry, const std::string& path,
                      const std::string& name);
    // A path named by the caller that is not a directory: whatever it is (a
    // FIFO or a device is read to its end).
    void SearchNamed(const std::string& path);

private:
    // Archives (with TRAWL_WALK_ARCHIVES): false when no plug-in reads it,
    // so that it is searched as a file.
    bool SearchArchive(const std::string& path, const std::string& name, int depth);
    void SearchOpen(const platform::tree::File& file, const std::string& path, const std::string& name, bool listed,
                    bool member);
    void SearchBytes(const uint8_t* data, size_t size, const std::string& path, const std::string& name);
    void SearchLarge(const platform::tree::File& file, const std::string& path, const std::string& name,
                     bool member);
    void SearchStream(const platform::tree::File& file, const std::string& path, const std::string& name);
    void List(const std::string& path, const std::string& name);
    // Searches with every expression (`search` runs one), the results
    // combined into *result and hits_ when there are several.
    template <typename SearchOne>
    int32_t SearchEach(const uint8_t* head, size_t headSize, const SearchOne& search, trawl_walk_entry* entry,
                       trawl_result* result, trawl_error* error);
    void Deliver(int32_t code, const trawl_error& error, const trawl_result& result, trawl_walk_entry* entry);
    bool TooLarge(const std::string& path) const;

    Delivery& delivery_;
    ExtractionDesk& desk_;
    const Settings& settings_;
    trawl_scanner* scanner_ = nullptr;
    std::vector<uint8_t> buffer_;  // kReadWholeLimit bytes and one, for whole files
    std::vector<uint8_t> stream_;  // a pipe's bytes, or a large member's kept for the end
    std::vector<trawl_hit> hits_;  // the hits of several expressions, renumbered
    bool combined_ = false;        // the last search's hits are in hits_
};

}  // namespace trawl::walk
