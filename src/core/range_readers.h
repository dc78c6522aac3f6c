// The readers the threads of a search in ranges see its text through: a
// buffer is shared as it is, a file gets a window of its own per thread.
#pragma once

#include <atomic>

#include "core/range_search.h"
#include "platform/platform.h"

namespace trawl {

// Every thread reads the buffer of `text` (a source of one window).
RangeReaders BufferReaders(const TextSource& text);

// Every thread reads `file` through a window of its own, mapped while a
// guarded scan runs; what the windows met is gathered here.
struct FileReaders {
    platform::SearchFile* file;
    std::atomic<int> shortfall;         // a platform::ReadShortfall, the worst a window met
    std::atomic<uint64_t> faultOffset;  // the least offset a window faulted at; UINT64_MAX: none
};
RangeReaders SharedFileReaders(FileReaders& readers);

}  // namespace trawl
