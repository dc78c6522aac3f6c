// One search: a compiled expression over one text, in a scan context of the
// caller's. Shared by the ten exports and the search API.
#pragma once

#include <cstdint>

#include "core/range_search.h"
#include "expr/expression_state.h"
#include "match/scan_context.h"
#include "platform/platform.h"

namespace trawl {

// Runs the one item with content (booleanMode 0) or evaluates the expression
// (booleanMode 1) over context.source; 1 when the text satisfies the
// expression. The context's item records and evaluation stack are cleared
// first; the prescan's blocks are released before it returns. After the
// sink stopped the search (context.stopped) the value means nothing.
int32_t SearchText(ScanContext& context, const ModeFlags& modes);

// SearchText over an opened file, read through its windows. A fault while a
// window is read (a mapped page the file no longer has) ends the search:
// `completed` 0 with the file offset of the unreadable byte, and whatever
// the sink took before the fault.
struct FileSearchOutcome {
    int32_t value;
    int completed;
    uint64_t faultOffset;
};
FileSearchOutcome SearchOpenFile(ScanContext& context, const ModeFlags& modes, platform::SearchFile& file,
                                 const struct WindowWatch* watch = nullptr);

// Told each time the scan moves to a window of the text, with the position
// the window reaches; 0 stops the search there (context.stopped is set, and
// the value means nothing). Windows of a file are at most its window size;
// SearchBuffer shows a buffer in windows of kWatchedBufferWindow.
struct WindowWatch {
    int (*reached)(void* context, Position position);
    void* context;
};

// A watched buffer is shown 4 MiB at a time, so that a stop or the progress
// comes within a few milliseconds of scanning; an unwatched one is one window.
constexpr Position kWatchedBufferWindow = Position{4} << 20;

// SearchText over `size` bytes at `data`, watched when `watch` is not null.
int32_t SearchBuffer(ScanContext& context, const ModeFlags& modes, const uint8_t* data, Position size,
                     const WindowWatch* watch);

// SearchText over a source that fetches its own windows (a stream's),
// watched when `watch` is not null: told at the end of each window the
// source shows. Whatever the scan lowered the size to is the source's too.
int32_t SearchWatchedSource(ScanContext& context, const ModeFlags& modes, TextSource& source,
                            const WindowWatch* watch);

// The same searches on the plan's threads, each item in ranges
// (range_search.h): the same value and hits. The buffer search reads
// context.source, a source of one window. A range that faults or meets the
// end of a file that shrank ends the file's search as a fault does, or
// lowers file.shortfall.
// `rangesScanned` (may be null) counts the ranges the threads scanned.
int32_t SearchTextInRanges(ScanContext& context, const ModeFlags& modes, const RangePlan& plan,
                           int64_t* rangesScanned = nullptr);
FileSearchOutcome SearchOpenFileInRanges(ScanContext& context, const ModeFlags& modes, platform::SearchFile& file,
                                         const RangePlan& plan, int64_t* rangesScanned = nullptr);

}  // namespace trawl
