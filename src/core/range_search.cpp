#include "core/range_search.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>

#include "expr/search_item.h"
#include "match/prescan.h"
#include "platform/platform.h"

namespace trawl {
namespace {

constexpr Position kMebibyte = 1 << 20;
constexpr Position kRangeAlignment = 2 * kMebibyte;
constexpr Position kSmallestRange = 16 * kMebibyte;
constexpr Position kLargestRange = 64 * kMebibyte;
constexpr Position kRangesPerThread = 4;
// A range's list that outgrows its first block (256 matches) grows to this
// many at once: 1 MiB, of which only the pages its matches fill are ever
// touched, so that a range of many matches (41,000 of `int` in 64 MiB of C)
// fills its list without the doublings, each a copy and a block of fresh
// pages. Not reserved before the matches come: a block that large is mapped
// by the heap, which stops the threads' window mapping for a moment, a cost
// a range of no matches should not pay.
constexpr int32_t kManyRangeMatches = 1 << 16;
// One range's matches of one item, first and last byte of each, in the order
// the scan found them, as many as a prescan block holds (kMaxKeptMatches).
struct MatchList {
    PrescanMatches kept;
    int incomplete;  // they did not fit: the caller scans the range again
};

void FreeList(MatchList& list) {
    platform::Release(list.kept.pairs);
    list = MatchList{};
}

enum class SlotState { Free, Claimed, Done };

// The one-thread scan's state of one item between ranges.
struct Handover {
    Position resume;  // the first start the one-thread scan would look at next
    int found;
    bool done;        // the item's scan ended (the sink, a fault, its first match when only that is wanted)
};

// An item of the pass.
struct Lane {
    const SearchItem* item;
    int32_t row;
    Handover state;
    std::atomic<int64_t> firstFound;  // the first range in which it was found
    std::atomic<bool> dropped;        // keeping: its matches did not fit, it scans on its own later
};

// The item scans of one or more items in ranges, shared by the threads that
// take part. Streaming (one item), matches go to the caller's sink as they
// are handed over; keeping (the items of a boolean expression, scanned
// together in each range), into the caller's prescan blocks, for the
// MatchProcs to record when the evaluation runs them.
struct ItemPass {
    RangeSearch* search;
    ScanContext* caller;
    bool keeping;
    Lane* lanes;
    int32_t laneCount;
    Position size;
    Position rangeBytes;
    int64_t rangeCount;
    int64_t window;   // ranges held at once: slot range % window
    SlotState* states;  // per slot
    int* faulted;       // per slot: its text could not be read
    MatchList* lists;   // per slot, per lane: lists[slot * laneCount + lane]
    // Blocks of handed-over lists, emptied, for the next ranges to fill: a
    // range's matches fill one without growing it again (growing each from
    // nothing took a range of `int` matches through fresh pages, a copy per
    // doubling and, for blocks the heap maps, an unmapping that stops every
    // thread of the search: a sixth of a search's time). At most one block
    // per list.
    PrescanMatches* spares;
    int64_t spareCount = 0;

    std::mutex lock;
    std::condition_variable changed;
    int64_t nextRange = 0;   // the next range to take
    int64_t handedOver = 0;  // ranges whose matches were handed over
    int32_t helpersOut = 0;      // helper tasks queued or running
    int32_t helpersRunning = 0;  // helpers with a reader, taking ranges until none is left
    bool cancelled = false;  // no more ranges are wanted
};

StartRange RangeAt(const ItemPass& pass, int64_t index) {
    const Position first = index * pass.rangeBytes;
    return StartRange{first, std::min(pass.size, first + pass.rangeBytes)};
}

MatchList& ListOf(ItemPass& pass, int64_t index, int32_t lane) {
    return pass.lists[(index % pass.window) * pass.laneCount + lane];
}

// Whether range `index` still matters to the lane.
bool Wanted(const ItemPass& pass, const Lane& lane, int64_t index) {
    if (pass.keeping && lane.dropped.load(std::memory_order_relaxed)) return false;
    return !pass.caller->firstMatchOnly || index <= lane.firstFound.load(std::memory_order_acquire);
}

// A scan context over `source` for the starts in `range`, its matches going
// to `sink`; it shares the caller's compiled expression and settings.
ScanContext RangeContext(const ItemPass& pass, TextSource* source, const StartRange* range, HitSink sink) {
    ScanContext context{};
    context.compiled = pass.caller->compiled;
    context.settings = pass.caller->settings;
    context.findData = pass.caller->findData;
    context.firstMatchOnly = pass.caller->firstMatchOnly;
    context.source = source;
    context.sink = sink;
    context.range = range;
    return context;
}

struct RangeJob {
    ItemPass* pass;
    TextSource* source;
    int64_t index;
    ItemScan* itemScans;  // keeping: the range's own single pass
    int32_t lane;         // the lane being scanned
};

HitAnswer KeepInList(void* argument, int32_t, Position first, Position last) {
    auto* job = static_cast<RangeJob*>(argument);
    MatchList& list = ListOf(*job->pass, job->index, job->lane);
    PrescanMatches& kept = list.kept;
    if (kept.count == kept.capacity && kept.count > 0 && kept.capacity < kManyRangeMatches)
        ReserveMatches(kept, kManyRangeMatches);
    if (!KeepMatch(kept, first, last)) {
        list.incomplete = 1;
        return HitAnswer::StopItem;
    }
    return HitAnswer::Continue;
}

void ScanRange(void* argument) {
    auto* job = static_cast<RangeJob*>(argument);
    ItemPass& pass = *job->pass;
    const StartRange range = RangeAt(pass, job->index);
    ScanContext context = RangeContext(pass, job->source, &range, HitSink{KeepInList, job});
    context.itemScans = job->itemScans;
    // The items' single pass over the range (the fast items side by side);
    // each MatchProc then takes its item's matches from it.
    if (context.itemScans != nullptr) PrescanItems(context);
    for (job->lane = 0; job->lane < pass.laneCount; ++job->lane) {
        const Lane& lane = pass.lanes[job->lane];
        if (Wanted(pass, lane, job->index)) lane.item->matchProc(context, *lane.item);
    }
}

void NoteFound(Lane& lane, int64_t index) {
    int64_t seen = lane.firstFound.load(std::memory_order_relaxed);
    while (index < seen && !lane.firstFound.compare_exchange_weak(seen, index, std::memory_order_acq_rel)) {
    }
}

// Scans range `index` into its slot through `reader`.
void FillSlot(ItemPass& pass, void* reader, TextSource* source, int64_t index) {
    bool wanted = false;
    for (int32_t i = 0; i < pass.laneCount; ++i) wanted = wanted || Wanted(pass, pass.lanes[i], index);
    if (!wanted) return;
    const StartRange range = RangeAt(pass, index);
    const RangeReaders& readers = pass.search->readers;
    if (readers.readAhead != nullptr) readers.readAhead(readers.context, reader, range.first, range.end - range.first);
    const int32_t rows = pass.caller->compiled->itemCount;
    ItemScan* itemScans = nullptr;
    if (pass.keeping) itemScans = static_cast<ItemScan*>(platform::AllocateZeroed(rows * sizeof(ItemScan)));
    RangeJob job{&pass, source, index, itemScans, 0};
    if (!readers.guard(readers.context, reader, ScanRange, &job)) pass.faulted[index % pass.window] = 1;
    if (itemScans != nullptr) {
        for (int32_t row = 0; row < rows; ++row) platform::Release(itemScans[row].prescan.pairs);
        platform::Release(itemScans);
    }
    pass.search->rangesScanned.fetch_add(1, std::memory_order_relaxed);
    for (int32_t i = 0; i < pass.laneCount; ++i)
        if (ListOf(pass, index, i).kept.count > 0) NoteFound(pass.lanes[i], index);
}

// Whether a range may be taken now: it exists, it is wanted and its slot is free.
bool CanTake(const ItemPass& pass) {
    return !pass.cancelled && pass.nextRange < pass.rangeCount && pass.nextRange < pass.handedOver + pass.window;
}

// Takes the next range (the lock held), scans it without the lock, and
// marks it done.
void TakeAndScan(ItemPass& pass, std::unique_lock<std::mutex>& hold, void* reader, TextSource* source) {
    const int64_t index = pass.nextRange++;
    pass.states[index % pass.window] = SlotState::Claimed;
    for (int32_t i = 0; i < pass.laneCount && pass.spareCount > 0; ++i) {
        MatchList& list = ListOf(pass, index, i);
        if (list.kept.pairs == nullptr) list.kept = pass.spares[--pass.spareCount];
    }
    hold.unlock();
    FillSlot(pass, reader, source, index);
    hold.lock();
    pass.states[index % pass.window] = SlotState::Done;
    pass.changed.notify_all();
}

void RunHelper(void* argument) {
    auto& pass = *static_cast<ItemPass*>(argument);
    const RangeReaders& readers = pass.search->readers;
    TextSource* source = nullptr;
    void* reader = readers.open(readers.context, &source);
    std::unique_lock<std::mutex> hold(pass.lock);
    if (reader != nullptr) ++pass.helpersRunning;
    while (reader != nullptr) {
        pass.changed.wait(hold, [&pass] { return CanTake(pass) || pass.cancelled || pass.nextRange >= pass.rangeCount; });
        if (!CanTake(pass)) break;
        TakeAndScan(pass, hold, reader, source);
    }
    hold.unlock();
    if (reader != nullptr) readers.close(readers.context, reader);
    hold.lock();
    if (reader != nullptr) --pass.helpersRunning;
    --pass.helpersOut;
    pass.changed.notify_all();
}

// ---- Handing the matches over ---------------------------------------------

void DropLane(ItemPass& pass, Lane& lane) {
    PrescanMatches& kept = pass.caller->itemScans[lane.row].prescan;
    platform::Release(kept.pairs);
    kept = PrescanMatches{};
    lane.dropped.store(true, std::memory_order_relaxed);
    lane.state.done = true;
}

// Hands one match over as the one-thread loop would take it.
void HandOver(ItemPass& pass, Lane& lane, Position first, Position last) {
    Handover& state = lane.state;
    state.found = 1;
    state.resume = last + 1;
    if (!pass.keeping) {
        if (!RecordMatch(*pass.caller, *lane.item, first, last)) state.done = true;
        return;
    }
    // An item with more matches than the single pass keeps (or whose block
    // cannot grow) is scanned in ranges of its own when it runs.
    if (!KeepMatch(pass.caller->itemScans[lane.row].prescan, first, last)) DropLane(pass, lane);
    else if (pass.caller->firstMatchOnly) state.done = true;
}

// The index of the first match in `list` that starts at or after `from`.
int64_t FirstFrom(const PrescanMatches& list, Position from) {
    int64_t low = 0, high = list.count;
    while (low < high) {
        const int64_t middle = low + (high - low) / 2;
        if (list.pairs[2 * middle] < from) low = middle + 1;
        else high = middle;
    }
    return low;
}

void HandOverFrom(ItemPass& pass, Lane& lane, const PrescanMatches& list, int64_t index) {
    for (; index < list.count && !lane.state.done; ++index)
        HandOver(pass, lane, list.pairs[2 * index], list.pairs[2 * index + 1]);
}

// The caller's own scan from `resume`, until it meets a match the range's
// scan found: from there on the two scans agree.
struct Rejoin {
    ItemPass* pass;
    Lane* lane;
    const PrescanMatches* list;  // null: the range's matches are not known
    TextSource* source;
    StartRange range;
};

HitAnswer TakeRejoining(void* argument, int32_t, Position first, Position last) {
    auto& rejoin = *static_cast<Rejoin*>(argument);
    if (rejoin.list != nullptr) {
        const int64_t index = FirstFrom(*rejoin.list, first);
        if (index < rejoin.list->count && rejoin.list->pairs[2 * index] == first &&
            rejoin.list->pairs[2 * index + 1] == last) {
            HandOverFrom(*rejoin.pass, *rejoin.lane, *rejoin.list, index);
            return HitAnswer::StopItem;
        }
    }
    HandOver(*rejoin.pass, *rejoin.lane, first, last);
    return rejoin.lane->state.done ? HitAnswer::StopItem : HitAnswer::Continue;
}

void ScanRejoining(void* argument) {
    auto& rejoin = *static_cast<Rejoin*>(argument);
    ScanContext context = RangeContext(*rejoin.pass, rejoin.source, &rejoin.range, HitSink{TakeRejoining, &rejoin});
    context.firstMatchOnly = 0;  // the hand-over decides when the item ends
    rejoin.lane->item->matchProc(context, *rejoin.lane->item);
}

// Hands over range `index`'s matches of the lane from where the one-thread
// scan stands. A range's scan began at its first start; it found the matches
// the one-thread scan would, from the first of them at or after `resume`,
// unless a match it found before that one reaches over `resume` (then the
// scans part there, and the caller scans on itself until they meet again).
void HandOverRange(ItemPass& pass, Lane& lane, int64_t index, void* reader, TextSource* source) {
    Handover& state = lane.state;
    const StartRange range = RangeAt(pass, index);
    if (state.done || state.resume >= range.end) return;
    if (pass.faulted[index % pass.window]) {
        pass.search->readFailed.store(1, std::memory_order_relaxed);
        state.done = true;
        return;
    }
    const MatchList& found = ListOf(pass, index, static_cast<int32_t>(&lane - pass.lanes));
    const PrescanMatches& list = found.kept;
    const int64_t next = FirstFrom(list, state.resume);
    if (!found.incomplete && (next == 0 || list.pairs[2 * (next - 1) + 1] < state.resume)) {
        HandOverFrom(pass, lane, list, next);
        return;
    }
    Rejoin rejoin{&pass, &lane, found.incomplete ? nullptr : &list, source, StartRange{state.resume, range.end}};
    const RangeReaders& readers = pass.search->readers;
    pass.search->rangesScanned.fetch_add(1, std::memory_order_relaxed);
    if (!readers.guard(readers.context, reader, ScanRejoining, &rejoin)) {
        pass.search->readFailed.store(1, std::memory_order_relaxed);
        state.done = true;
    }
}

// Keeps a handed-over list's block, emptied, for a later range (the lock
// held).
void SpareList(ItemPass& pass, MatchList& list) {
    if (list.kept.pairs != nullptr) {
        list.kept.count = 0;
        pass.spares[pass.spareCount++] = list.kept;
    }
    list = MatchList{};
}

bool AllDone(const ItemPass& pass) {
    for (int32_t i = 0; i < pass.laneCount; ++i)
        if (!pass.lanes[i].state.done) return false;
    return true;
}

// The calling thread's part: it hands the ranges over in order, and scans
// ranges itself while the next one to hand over is not done.
void HandOverAll(ItemPass& pass, void* reader, TextSource* source) {
    std::unique_lock<std::mutex> hold(pass.lock);
    for (int64_t index = 0; index < pass.rangeCount && !AllDone(pass); ++index) {
        const int64_t slot = index % pass.window;
        // While helpers run, the calling thread only hands over (with many
        // hits that is a thread's work); before any has started, or once
        // all have left, it scans the ranges itself.
        while (index >= pass.nextRange || pass.states[slot] != SlotState::Done) {
            if (CanTake(pass) && pass.helpersRunning == 0) TakeAndScan(pass, hold, reader, source);
            else pass.changed.wait(hold);
        }
        hold.unlock();
        for (int32_t i = 0; i < pass.laneCount; ++i) HandOverRange(pass, pass.lanes[i], index, reader, source);
        pass.faulted[slot] = 0;
        hold.lock();
        for (int32_t i = 0; i < pass.laneCount; ++i) SpareList(pass, ListOf(pass, index, i));
        pass.states[slot] = SlotState::Free;
        ++pass.handedOver;
        pass.changed.notify_all();
    }
    pass.cancelled = true;
    pass.changed.notify_all();
}

// Waits for the helpers: those that never started are withdrawn.
void EndPass(ItemPass& pass) {
    std::unique_lock<std::mutex> hold(pass.lock);
    pass.cancelled = true;
    pass.changed.notify_all();
    hold.unlock();
    const int32_t withdrawn = pass.search->plan.pool != nullptr ? WithdrawTasks(*pass.search->plan.pool, &pass) : 0;
    hold.lock();
    pass.helpersOut -= withdrawn;
    pass.changed.wait(hold, [&pass] { return pass.helpersOut == 0; });
    hold.unlock();
    for (int64_t i = 0; i < pass.window * pass.laneCount; ++i) FreeList(pass.lists[i]);
    for (int64_t i = 0; i < pass.spareCount; ++i) platform::Release(pass.spares[i].pairs);
}

int32_t HelpersFor(const ItemPass& pass) {
    const RangePlan& plan = pass.search->plan;
    if (plan.pool == nullptr) return 0;
    const int64_t wanted = std::min<int64_t>(plan.threads - 1, pass.rangeCount - 1);
    return static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(wanted, PoolThreads(*plan.pool))));
}

// The pass's blocks, in one allocation: slot states, fault marks, lists,
// spare blocks.
struct PassMemory {
    void* block;
};

bool AllocatePass(ItemPass& pass, PassMemory* memory) {
    const size_t window = static_cast<size_t>(pass.window);
    const size_t states = window * sizeof(SlotState), faults = window * sizeof(int);
    const size_t listCount = window * static_cast<size_t>(pass.laneCount);
    const size_t lists = listCount * sizeof(MatchList), spares = listCount * sizeof(PrescanMatches);
    static_assert(alignof(PrescanMatches) <= alignof(MatchList) && sizeof(MatchList) % alignof(PrescanMatches) == 0,
                  "the spare blocks follow the lists");
    const size_t head = (states + faults + alignof(MatchList) - 1) / alignof(MatchList) * alignof(MatchList);
    memory->block = platform::AllocateZeroed(head + lists + spares);
    if (memory->block == nullptr) return false;
    auto* bytes = static_cast<uint8_t*>(memory->block);
    pass.states = reinterpret_cast<SlotState*>(bytes);
    pass.faulted = reinterpret_cast<int*>(bytes + states);
    pass.lists = reinterpret_cast<MatchList*>(bytes + head);
    pass.spares = reinterpret_cast<PrescanMatches*>(bytes + head + lists);
    return true;
}

// Runs the pass over the caller's text; false when it could not start (no
// reader or no memory), with nothing done.
bool RunPass(ItemPass& pass) {
    RangeSearch& search = *pass.search;
    const RangeReaders& readers = search.readers;
    TextSource* source = nullptr;
    void* reader = readers.open(readers.context, &source);
    PassMemory memory{};
    if (reader == nullptr || !AllocatePass(pass, &memory)) {
        if (reader != nullptr) readers.close(readers.context, reader);
        return false;
    }
    const int32_t helpers = HelpersFor(pass);
    for (int32_t i = 0; i < helpers; ++i) {
        std::lock_guard<std::mutex> hold(pass.lock);
        if (!SubmitTask(*search.plan.pool, PoolTask{RunHelper, &pass, &pass})) break;
        ++pass.helpersOut;
    }
    HandOverAll(pass, reader, source);
    EndPass(pass);
    readers.close(readers.context, reader);
    platform::Release(memory.block);
    return true;
}

// Sets up a pass over the caller's text; false when the text is too short
// for two ranges, or the search is one thread's.
bool PreparePass(RangeSearch& search, ScanContext& caller, ItemPass& pass) {
    const Position size = caller.source->size;
    const Position rangeBytes = ChooseRangeBytes(search.plan, size);
    if (caller.range != nullptr || search.plan.threads < 2 || size <= rangeBytes) return false;
    pass.search = &search;
    pass.caller = &caller;
    pass.size = size;
    pass.rangeBytes = rangeBytes;
    pass.rangeCount = (size + rangeBytes - 1) / rangeBytes;
    pass.window = std::min<int64_t>(pass.rangeCount, 2 * static_cast<int64_t>(search.plan.threads) + 2);
    return true;
}

void StartLane(Lane& lane, const ScanContext& caller, const SearchItem& item) {
    lane.item = &item;
    lane.row = RowOf(caller, item);
    lane.state = Handover{0, 0, false};
    lane.firstFound.store(INT64_MAX, std::memory_order_relaxed);
    lane.dropped.store(false, std::memory_order_relaxed);
}

int RunItemInRanges(void* argument, ScanContext& caller, const SearchItem& item) {
    if (caller.itemScans != nullptr && caller.itemScans[RowOf(caller, item)].prescan.ready)
        return RecordPrescannedMatches(caller, item);
    auto& search = *static_cast<RangeSearch*>(argument);
    ItemPass pass;
    Lane lane;
    if (!PreparePass(search, caller, pass)) return item.matchProc(caller, item);
    StartLane(lane, caller, item);
    pass.keeping = false;
    pass.lanes = &lane;
    pass.laneCount = 1;
    if (!RunPass(pass)) return item.matchProc(caller, item);
    return lane.state.found;
}

// Every item with a MatchProc scanned together, range by range, their matches
// kept for the evaluation; an item whose matches do not fit is left to scan
// in ranges of its own when it runs.
void PrescanInRanges(void* argument, ScanContext& caller) {
    auto& search = *static_cast<RangeSearch*>(argument);
    const CompiledExpression& compiled = *caller.compiled;
    ItemPass pass;
    if (caller.itemScans == nullptr || !PreparePass(search, caller, pass)) return;
    auto* lanes = static_cast<Lane*>(platform::AllocateZeroed(static_cast<size_t>(compiled.itemCount) * sizeof(Lane)));
    if (lanes == nullptr) return;
    int32_t laneCount = 0;
    for (int32_t row = 0; row < compiled.itemCount; ++row) {
        caller.itemScans[row].prescan = PrescanMatches{};
        if (compiled.items[row].matchProc == nullptr) continue;
        StartLane(*new (&lanes[laneCount]) Lane, caller, compiled.items[row]);
        ++laneCount;
    }
    pass.keeping = true;
    pass.lanes = lanes;
    pass.laneCount = laneCount;
    if (laneCount > 0 && RunPass(pass)) {
        for (int32_t i = 0; i < laneCount; ++i)
            if (!lanes[i].dropped.load(std::memory_order_relaxed)) caller.itemScans[lanes[i].row].prescan.ready = 1;
    }
    platform::Release(lanes);
}

}  // namespace

Position ChooseRangeBytes(const RangePlan& plan, Position size) {
    if (plan.rangeBytes > 0) return plan.rangeBytes;
    const Position threads = plan.threads > 1 ? plan.threads : 1;
    const Position even = size / (threads * kRangesPerThread);
    const Position bounded = std::min(kLargestRange, std::max(kSmallestRange, even));
    return bounded - bounded % kRangeAlignment;
}

ItemRunner RangeItemRunner(RangeSearch& search) { return ItemRunner{RunItemInRanges, PrescanInRanges, &search}; }

}  // namespace trawl
