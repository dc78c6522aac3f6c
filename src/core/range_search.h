// One text searched on several threads. Each item of the expression is
// looked for range by range: the text is cut into ranges of equal length,
// threads take them in order, and each finds the item's matches that start
// in its range, reading past the range's end as far as a match (a star
// item's later segments, a whole-word test's neighbour) needs. The calling
// thread hands the matches to the sink in text order, as one thread would
// find them: a range's matches are taken from the first one the one-thread
// scan would reach; where that scan would resume inside a match a range
// found (a match of the range before reaches into it), the calling thread
// scans on from there itself until it meets one of the range's matches, and
// takes the rest. So the hits, their order, each item's found flag and the
// value are exactly those of one thread, and the sink may stop an item or
// the search at any hit. A value-only search stops at each item's first
// match: ranges after the first one that found it are not scanned.
//
// Ranges are taken at most a window ahead of the range being handed over,
// so the matches held at once are those of a few ranges per thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/thread_pool.h"
#include "match/scan_context.h"

namespace trawl {

// How the threads of a search see its text: each opens a reader of its own
// (a window of its own onto the same file).
struct RangeReaders {
    // A reader for one thread, its text in *source; null when none can be had.
    void* (*open)(void* context, TextSource** source);
    void (*close)(void* context, void* reader);
    // Runs scan(argument) over the reader's text so that a fault reading it
    // ends the scan; 1 when it ran to its end.
    int (*guard)(void* context, void* reader, void (*scan)(void* argument), void* argument);
    // Starts reading text bytes [first, first + length) ahead through the
    // reader; may be null.
    void (*readAhead)(void* context, void* reader, Position first, Position length);
    void* context;
};

struct RangePlan {
    ThreadPool* pool;     // the helpers; null: the calling thread alone
    int32_t threads;      // threads one item's scan uses, the caller's included
    Position rangeBytes;  // bytes a range covers; 0: chosen from the text's length
};

// The length of the ranges a text of `size` bytes is cut into: about four
// per thread, so that a thread that is slowed (by the device, or by another
// search on the pool) holds back little, in 16 to 64 MiB, each a multiple of
// the 2 MiB that mapped windows end on. (On 4 GiB at 15 threads, 16 and
// 32 MiB ranges were no faster than the 64 MiB chosen.)
Position ChooseRangeBytes(const RangePlan& plan, Position size);

// A search in ranges: the plan, the readers, and what the ranges met.
struct RangeSearch {
    RangePlan plan;
    RangeReaders readers;
    std::atomic<int> readFailed;        // a range could not read its text (a fault, or the text ended early)
    std::atomic<int64_t> rangesScanned;  // ranges some thread scanned, the re-scans included
};

// The item runner that runs every item of `search`'s context in ranges; an
// item of a text shorter than two ranges runs its MatchProc as one thread.
ItemRunner RangeItemRunner(RangeSearch& search);

}  // namespace trawl
